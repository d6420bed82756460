// libcrypto is opened when the cipher is first used, not when the program starts: loading and
// relocating it costs every start, and the program needs it only for the enciphered settings.
// These definitions stand in for the few functions the cipher calls and forward to the library.
#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <dlfcn.h>

namespace {
void* Library()
{
    // VELBROOK_LIBCRYPTO names another library file; tests name one that does not exist to see
    // how the program copes without the cipher.
    static void* const library = [] {
        const QByteArray name = qgetenv("VELBROOK_LIBCRYPTO");
        return dlopen(name.isEmpty() ? "libcrypto.so.3" : name.constData(), RTLD_NOW | RTLD_LOCAL);
    }();
    return library;
}

template <typename F> F Resolve(const char* name)
{
    void* const library = Library();
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}
} // namespace

// Each forwarder looks its function up once; a missing library makes the cipher fail, which its
// callers treat as a value that cannot be read.
#define VELBROOK_CRYPTO(name) static const auto function = Resolve<decltype(&name)>(#name)

extern "C" {
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void)
{
    VELBROOK_CRYPTO(EVP_CIPHER_CTX_new);
    return function ? function() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* context)
{
    VELBROOK_CRYPTO(EVP_CIPHER_CTX_free);
    if (function)
        function(context);
}

int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* context, int padding)
{
    VELBROOK_CRYPTO(EVP_CIPHER_CTX_set_padding);
    return function ? function(context, padding) : 0;
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* context, const EVP_CIPHER* cipher, ENGINE* engine,
                      const unsigned char* key, const unsigned char* iv, int encrypt)
{
    VELBROOK_CRYPTO(EVP_CipherInit_ex);
    return function ? function(context, cipher, engine, key, iv, encrypt) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* context, unsigned char* out, int* written, const unsigned char* in,
                     int size)
{
    VELBROOK_CRYPTO(EVP_CipherUpdate);
    return function ? function(context, out, written, in, size) : 0;
}

const EVP_CIPHER* EVP_des_ede3_ecb(void)
{
    VELBROOK_CRYPTO(EVP_des_ede3_ecb);
    return function ? function() : nullptr;
}

const EVP_CIPHER* EVP_des_ede3_cfb8(void)
{
    VELBROOK_CRYPTO(EVP_des_ede3_cfb8);
    return function ? function() : nullptr;
}

unsigned char* SHA1(const unsigned char* data, size_t size, unsigned char* digest)
{
    VELBROOK_CRYPTO(SHA1);
    return function ? function(data, size, digest) : nullptr;
}
}
