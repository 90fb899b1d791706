#pragma once
// The libcurl pieces that the whole-answer requests (http_client.cpp) and the
// streamed bodies (http_stream.cpp) share, so both send a request the same
// way. Only those two include this.
#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>

#include "system/http_client.h"

namespace pw::system::http {

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};

// libcurl's global set-up, once per process.
void global_init();

// The settings every request shares: address, protocols, TLS, no
// redirects, connect time-out, method, body and header lines. Answers the
// header list (owned by the caller for the life of the transfer), or why the
// request cannot be sent.
std::expected<std::unique_ptr<curl_slist, CurlFree>, TransportError> configure(CURL* c, const Request& request,
                                                                                char* errbuf);

// The German words for a failed transfer.
std::string curl_error_text(CURLcode rc);
// A transfer ended by a stop request: "abgebrochen".
TransportError stopped_error();

}  // namespace pw::system::http
