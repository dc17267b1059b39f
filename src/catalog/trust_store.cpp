#include "catalog/trust_store.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace dravin {

TrustStore::TrustStore(std::optional<std::string> ca_file, std::optional<std::string> ca_path)
    : ca_file_(std::move(ca_file)), ca_path_(std::move(ca_path))
{
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

x509_store_st* TrustStore::get()
{
    std::lock_guard guard(lock_);
    if (store_ || (!ca_file_ && !ca_path_))
        return store_;
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    // The folder is looked up by name hash at each verification, so it costs nothing here.
    if (X509_STORE_load_locations(store, ca_file_ ? ca_file_->c_str() : nullptr,
                                  ca_path_ ? ca_path_->c_str() : nullptr) != 1) {
        X509_STORE_free(store);
        ERR_clear_error();
        return nullptr;
    }
    // The flags libcurl gives the store it fills itself: issuers from the store are preferred
    // to those the server sends, and any certificate in it is an anchor, an intermediate too.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    store_ = store;
    return store_;
}

}  // namespace dravin
