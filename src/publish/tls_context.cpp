// SPDX-License-Identifier: GPL-3.0-or-later
#include "publish/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>

namespace {

// The most of a certificate chain that OpenSSL takes from the broker in its
// handshake; a chain of public CAs is a few kilobytes.
constexpr long kLargestCertificateChain = 64 * 1024;

// The certificates of the PEM text added to the context's store; false when
// the text holds none or one cannot be added.
bool add_certificates(SSL_CTX* context, const std::string& pem)
{
    if (pem.size() > INT_MAX)
        return false;
    BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!text)
        return false;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(text, nullptr, nullptr, nullptr);
    BIO_free(text);
    if (!items)
        return false;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    int added = 0;
    bool all_added = store != nullptr;
    for (int i = 0; all_added && i < sk_X509_INFO_num(items); ++i) {
        X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509) {
            all_added = X509_STORE_add_cert(store, item->x509) == 1;
            ++added;
        }
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return all_added && added > 0;
}

TlsProblem set_up(SSL_CTX* context, const std::optional<std::string>& ca_pem)
{
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1)
        return TlsProblem::setup_failed;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_max_cert_list(context, kLargestCertificateChain);
    // The publisher writes from a buffer that may move and grow between
    // tries, and takes however much of it went out.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (ca_pem)
        return add_certificates(context, *ca_pem) ? TlsProblem::none : TlsProblem::ca_unusable;
    return SSL_CTX_set_default_verify_paths(context) == 1 ? TlsProblem::none : TlsProblem::setup_failed;
}

}  // namespace

TlsContext::Made TlsContext::make(const std::optional<std::string>& ca_pem)
{
    Made made;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    made.problem = context ? set_up(context, ca_pem) : TlsProblem::setup_failed;
    // What failed leaves its reasons on this thread's error queue, where
    // they would be taken for the next connection's.
    ERR_clear_error();
    if (made.problem == TlsProblem::none)
        made.context.reset(new TlsContext(context));
    else
        SSL_CTX_free(context);
    return made;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(context_);
}

SSL* TlsContext::new_session(const std::string& host) const
{
    // An empty name would check no name at all; one with a NUL another one.
    if (host.empty() || host.find('\0') != std::string::npos)
        return nullptr;
    SSL* session = SSL_new(context_);
    if (!session)
        return nullptr;
    bool named = false;
    X509_VERIFY_PARAM* check = SSL_get0_param(session);
    if (check && X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1) {
        // An address: the certificate must list it. No server name
        // indication, which carries only host names.
        named = true;
    } else if (check) {
        ERR_clear_error();
        SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(session, host.c_str()) == 1 && SSL_set_tlsext_host_name(session, host.c_str()) == 1;
    }
    ERR_clear_error();
    if (!named) {
        SSL_free(session);
        return nullptr;
    }
    return session;
}
