#pragma once
// Certificate stores on disk. A store is a folder with "certs" (certificates,
// DER or PEM), "crl" (revocation lists) and, for own stores, "private"
// (private keys, readable by the owner only). Named operating-system stores
// live per user under the platform root.

#include <string>
#include <vector>

#include "platform/uastack/internal/CryptoCore.h"

namespace pexol::uastack::certfiles {

// The folder of the current user's named store ("UA Applications" ...).
std::string UserStorePath(const std::string& storeName);

// A file name part made of the text's harmless characters only, so that a
// name taken from a certificate cannot leave the store folder.
std::string SafeName(const std::string& text);

// The UTF-8 text of the first entry of a name with that NID ("" when none).
std::string NameEntry(X509_NAME* name, int nid);
// Every entry of a name, "CN=.../O=...", as UTF-8.
std::string NameText(X509_NAME* name);

// "<common name> [<thumbprint>]", the stem of a certificate's files.
std::string FileStem(X509* certificate);

// Creates the folder and any missing parent: new parents get 0755, the
// folder itself mode, whatever the process umask; existing folders keep
// theirs. False when the folder is not there afterwards.
bool CreateFolders(const std::string& folder, unsigned mode = 0755);

// Writes the whole file or nothing (a temporary file renamed over it),
// creating missing folders; mode applies to the new file.
bool WriteFile(const std::string& path, const crypto::Bytes& bytes, unsigned mode);
bool ReadFile(const std::string& path, crypto::Bytes& bytes);

// Regular files of a folder, sorted by name; empty when there is none.
std::vector<std::string> ListFiles(const std::string& folder);

// Every certificate of a file (one DER certificate or PEM blocks).
std::vector<crypto::Certificate> ReadCertificates(const std::string& path);
std::vector<crypto::Certificate> ReadCertificatesIn(const std::string& folder);
std::vector<crypto::Crl> ReadCrlsIn(const std::string& folder);

}  // namespace pexol::uastack::certfiles
