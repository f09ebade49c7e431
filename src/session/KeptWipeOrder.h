#pragma once

#include <QString>

#include <optional>

// An administrator's wipe order from the moment the program takes it until
// the user's files have gone, kept in the settings so that a kill, a lost
// logout or a crash between those two cannot lose it: a start that finds it
// finishes the wipe before its login window shows (KivoApplication).
//
// Sealed for this user of the computer (UserDataProtection), and it names the
// account by its id and e-mail only, which find the files and the saved
// names: never a password or a key, so nothing kept can sign anybody in. The
// acknowledgement to the service needs the account's credentials, which live
// in memory only; one the service did not take goes at the account's next
// sign-in, whose reply repeats the order.
namespace KeptWipeOrder {

struct Order
{
    QString kivoId;
    QString email;
    // The lock state the wipe acknowledges.
    bool locked = false;
};

// The acknowledgement earlier versions kept after the wipe, sealed with the
// account's password in it.
struct EarlierAcknowledgement
{
    QString kivoId;
    QString email;
    QString password;
    bool locked = false;
};

// False (logged) when the settings file did not take it.
[[nodiscard]] bool keep(const Order& order);
// The kept order; none when nothing is kept, or when what is kept cannot be
// read (sealed under another secret, damaged), which is then removed.
std::optional<Order> read();
// True when nothing is kept any more.
[[nodiscard]] bool forget();

// Removes the earlier versions' record whatever it holds, and hands back
// what it held for the one acknowledgement this run still sends from memory.
std::optional<EarlierAcknowledgement> takeEarlierAcknowledgement();

} // namespace KeptWipeOrder
