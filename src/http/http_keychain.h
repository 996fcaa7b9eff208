// The desktop's keychain for saved HTTP credentials: the Secret Service on the session bus
// (gnome-keyring, KWallet and the like), through libsecret. One item a protection space (host,
// port, protocol, realm), holding the user name (and NTLM's account domain) as attributes and
// the password as the secret.
//
// Every call only queues its work for the keychain's own thread and returns at once: the work
// runs there in the order it was queued, one call at a time. A Secret Service that does not
// answer (a hung daemon, a keyring waiting at its unlock prompt) holds up the keychain's thread
// alone, never a request or the interface. Where the session has no Secret Service, the first
// call logs one line and every call does nothing: the caller keeps credentials for the session
// alone, and nothing is ever written in plain text.
//
// Values are kept byte for byte: text that a D-Bus string cannot carry (not UTF-8, or holding a
// NUL) is stored encoded, and the password as a secret of its exact length. Plain UTF-8 values
// are stored as they stand, so items saved before the encoding existed read as they did.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace keychain {

struct Account {
    std::string username, password;
    std::optional<std::string> domain;  // NTLM's account domain, when the credential has one
};

struct Space {
    std::string host;
    int port = 0;
    std::string protocol, realm;
};

void Save(Account account, Space space);
void Remove(Space space);
// `done` runs on the keychain's thread with what the space holds: nothing when it holds nothing,
// the session has no Secret Service or the look-up failed. Look-ups of one space queued while
// another of it waits share its answer.
void Find(Space space, std::function<void(std::optional<Account>)> done);

// Waits up to `seconds` for the saves and removals queued so far; true when they are done. Runs
// by itself at exit, so that credentials saved just before it reach the keychain.
bool Flush(double seconds);

}  // namespace keychain
