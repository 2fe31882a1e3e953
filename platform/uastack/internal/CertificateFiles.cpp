/*
 * Reads and writes certificate and CRL files on disk, with OpenSSL doing the parsing. Text that
 * ends up in a path goes through SafeName first, whether it is a store name or the common name
 * that FileStem takes from a certificate. Folder reads run from ListFiles through ReadFile, which
 * caps the size, to a PEM or DER parser picked by content, not by file extension. WriteFile
 * creates the parent folders and renames a temporary into place, and ListFiles passes over such
 * temporaries. The functions share no state beyond the file system.
 */
#include "platform/uastack/internal/CertificateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <openssl/pem.h>

#include "platform/winapi/System.h"

namespace pexol::uastack::certfiles {
namespace {

namespace fs = std::filesystem;

struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

// The largest certificate or CRL file read; stores hold small files.
constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

// Searches the whole buffer, not just its start, because PEM files may carry text before the first
// block.
bool LooksLikePem(const crypto::Bytes& bytes) {
    static const std::string kBegin = "-----BEGIN";
    return std::search(bytes.begin(), bytes.end(), kBegin.begin(), kBegin.end()) != bytes.end();
}

}  // namespace

std::string UserStorePath(const std::string& storeName) {
    return winapi::PlatformRoot() + "/certstores/user/" + SafeName(storeName);
}

// Works byte by byte: "../x" first becomes ".._x", then "_._x" once the leading dot is replaced.
// Bytes from 0x80 up pass unchanged, so UTF-8 names survive. The loop variable is unsigned because
// std::isalnum is undefined for negative values.
std::string SafeName(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool keep =
            std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '[' || c == ']' || c >= 0x80;
        out += keep ? static_cast<char>(c) : '_';
    }
    // Neither "." nor ".." nor a hidden file.
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    if (out.size() > 128)
        out.resize(128);
    // Empty input still has to give a usable path component.
    return out.empty() ? "_" : out;
}

std::string NameEntry(X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // A negative length means the conversion failed and left no buffer to free.
    if (length < 0)
        return {};
    // The length is passed explicitly because an ASN.1 string may contain zero bytes.
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

std::string NameText(X509_NAME* name) {
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (length < 0)
            continue;
        // An attribute type OpenSSL doesn't know has no short name, so its value is listed under
        // "?".
        const char* key = nid != NID_undef ? OBJ_nid2sn(nid) : "?";
        text += (text.empty() ? "" : "/") + std::string(key) + "=" +
                std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
    }
    return text;
}

// The thumbprint over the DER bytes keeps apart certificates that share a common name. A common
// name "Plant/1" gives a stem starting "Plant_1 [".
std::string FileStem(X509* certificate) {
    const crypto::Bytes der = crypto::CertificateDer(certificate);
    return SafeName(NameEntry(X509_get_subject_name(certificate), NID_commonName) + " [" +
                    crypto::Hex(crypto::Thumbprint(der.data(), der.size())) + "]");
}

bool CreateFolders(const std::string& folder, unsigned mode) {
    const fs::path target = fs::path(folder).lexically_normal();
    fs::path current;
    for (auto part = target.begin(); part != target.end(); ++part) {
        current /= *part;
        if (part->empty() || *part == "/" || *part == "." || *part == "..")
            continue;
        // A trailing slash leaves an empty last part, so the part before it also counts as the
        // target: "/a/b/" with mode 0700 gives a 0755 and b 0700.
        const unsigned wanted = std::next(part) == target.end() || std::next(part)->empty() ? mode : 0755u;
        // The umask only narrows mkdir's mode; chmod sets it exactly.
        if (::mkdir(current.c_str(), wanted) == 0) {
            ::chmod(current.c_str(), wanted);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    std::error_code ec;
    // EEXIST is also reported for a plain file of that name, so the final check decides.
    return fs::is_directory(target, ec);
}

bool WriteFile(const std::string& path, const crypto::Bytes& bytes, unsigned mode) {
    const fs::path target(path);
    if (target.has_parent_path())
        CreateFolders(target.parent_path().string());
    // The temporary sits beside the target because rename can't cross file systems. The process id
    // keeps two processes writing the same path off each other's temporary.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return false;
    // The umask must not widen nor narrow what the caller asked for.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as failure, otherwise the loop could spin forever.
        ok = n > 0;
        if (ok)
            written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that the final name doesn't point to unwritten
    // contents after a crash. The call stands left of "&& ok" so that it runs even after an error,
    // as does close below, which releases the descriptor.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool ReadFile(const std::string& path, crypto::Bytes& bytes) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing file ends here through ec. The size limit also keeps the later casts to int for
    // OpenSSL in range.
    if (ec || size > kMaxFileSize)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename().string().find(".tmp") == std::string::npos) {
            files.push_back(it->path().string());
        }
    }
    // Directory order is unspecified; sorting makes the order of loaded certificates and CRLs
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<crypto::Certificate> ReadCertificates(const std::string& path) {
    std::vector<crypto::Certificate> out;
    crypto::Bytes bytes;
    if (!ReadFile(path, bytes) || bytes.empty())
        return out;
    if (!LooksLikePem(bytes)) {
        if (auto certificate = crypto::ParseCertificate(bytes.data(), bytes.size()))
            out.push_back(std::move(certificate));
        return out;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Stops at the first block that fails to parse or at the end of the data; certificates read
    // before that are kept.
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        out.emplace_back(certificate);
    return out;
}

std::vector<crypto::Certificate> ReadCertificatesIn(const std::string& folder) {
    std::vector<crypto::Certificate> out;
    for (const std::string& file : ListFiles(folder)) {
        for (auto& certificate : ReadCertificates(file))
            out.push_back(std::move(certificate));
    }
    return out;
}

std::vector<crypto::Crl> ReadCrlsIn(const std::string& folder) {
    std::vector<crypto::Crl> out;
    for (const std::string& file : ListFiles(folder)) {
        crypto::Bytes bytes;
        if (!ReadFile(file, bytes) || bytes.empty())
            continue;
        // The BIO reads straight from bytes without copying, so bytes must outlive it and stay
        // unchanged.
        std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (LooksLikePem(bytes)) {
            while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr))
                out.emplace_back(crl);
        } else if (X509_CRL* crl = d2i_X509_CRL_bio(bio.get(), nullptr)) {
            out.emplace_back(crl);
        }
    }
    return out;
}

}  // namespace pexol::uastack::certfiles
