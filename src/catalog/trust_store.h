#pragma once
// The certificates that verify the vendor service, read from disk once and shared by the TLS
// context of every request: parsing the system bundle again for each request cost some 50 ms
// of CPU, which a pass over a large catalogue paid thousands of times. A bundle or folder
// changed on disk is therefore seen at the next start of the program.

#include <mutex>
#include <optional>
#include <string>

struct x509_store_st;

namespace dravin {

class TrustStore {
public:
    // The same locations libcurl would read for each connection: a PEM bundle and a folder of
    // hashed certificate names, either of which may be absent.
    TrustStore(std::optional<std::string> ca_file, std::optional<std::string> ca_path);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // The store, read at the first call. Null while it cannot be read (a missing or broken
    // file); the next call tries again, and the caller lets libcurl read the files meanwhile,
    // so that the request fails as it would have.
    // The store is thread-safe and never changed after it is read; whoever keeps it beyond
    // this object's life takes a reference (X509_STORE_up_ref).
    x509_store_st* get();

private:
    std::optional<std::string> ca_file_;
    std::optional<std::string> ca_path_;
    std::mutex lock_;
    x509_store_st* store_ = nullptr;
};

}  // namespace dravin
