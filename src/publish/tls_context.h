// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every TLS connection to the broker holds to, made once per publisher:
// TLS 1.2 at least, the broker's certificate verified against the CAs of the
// CA file (handed over as text: OpenSSL never opens the file) or the
// system's, and its name against the broker's host name. Each OpenSSL call
// is checked: a step that fails gives no context, never a weaker one.

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

enum class TlsProblem { none, ca_unusable, setup_failed };

class TlsContext {
public:
    struct Made;
    // ca_pem: the CA file's text, one or more PEM certificates; nothing for
    // the system's CAs.
    static Made make(const std::optional<std::string>& ca_pem);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // A TLS session for one connection to host (a name or an address),
    // which accepts only a certificate for it. Null when a step fails.
    SSL* new_session(const std::string& host) const;

private:
    explicit TlsContext(SSL_CTX* context) : context_(context) {}
    SSL_CTX* context_;
};

struct TlsContext::Made {
    std::unique_ptr<TlsContext> context;  // null when problem says why
    TlsProblem problem = TlsProblem::none;
};
