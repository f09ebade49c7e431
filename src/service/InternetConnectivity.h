#pragma once

// What the operating system says about the computer's way to the internet,
// as the application's network monitor reports it. The firewall detector
// reads it to tell a missing connection from a blocked application.
class InternetConnectivity
{
public:
    virtual bool isConnectedToInternet() const = 0;

protected:
    // Never deleted through this interface.
    ~InternetConnectivity() = default;
};
