// The desktop's keychain for saved HTTP credentials: the Secret Service on the session bus
// (gnome-keyring, KWallet and the like), through libsecret. One item a protection space (host,
// port, protocol, realm), holding the user name as an attribute and the password as the secret.
//
// Every call blocks on the bus (libsecret's own loop), so it belongs on a request's thread, not
// the interface's. Where the session has no Secret Service, the first call logs one line and
// every call does nothing: the caller keeps credentials for the session alone, and nothing is
// ever written in plain text.
#pragma once

#include <optional>
#include <string>

namespace keychain {

struct Account {
    std::string username, password;
};

// Whether the session has a Secret Service (looked up once a process).
bool Available();

bool Save(const Account& account, const std::string& host, int port, const std::string& protocol, const std::string& realm);
std::optional<Account> Find(const std::string& host, int port, const std::string& protocol, const std::string& realm);
void Remove(const std::string& host, int port, const std::string& protocol, const std::string& realm);

}  // namespace keychain
