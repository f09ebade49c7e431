#pragma once

class LoginScreen;
struct CommandLineOptions;

// What the login form holds each time it is shown: the remembered user and
// password of the settings group "KivoApplication", only while the
// installation allows remembering, and the user names offered. At the
// program's start the command line's values go over them, and the form
// submits itself with "--auto-login", or at an automatic start of the
// desktop session when a remembered user and password are there.
class LoginFormFill
{
public:
    static void fill(LoginScreen* screen, const CommandLineOptions& options, bool atStart);
};
