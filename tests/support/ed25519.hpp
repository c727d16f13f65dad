#pragma once

// Checks an Ed25519 signature the way a gateway would, for the tests of
// the device identity.

#include <openssl/evp.h>

#include <string_view>

namespace mirevan::test {

inline bool verify_ed25519(std::string_view raw_public_key, std::string_view message, std::string_view signature)
{
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<unsigned char const*>(raw_public_key.data()),
        raw_public_key.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
               reinterpret_cast<unsigned char const*>(message.data()), message.size())
            == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}
