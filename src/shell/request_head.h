#pragma once
// The head of a request to serve mode, judged before any byte of its body is
// read: who may call (Host, Origin, token) and how large a body may come. A
// caller that may not call costs one small answer and nothing else.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pw::shell {

// A browser's request head is one or two kilobytes; cookies that other
// programs on this machine set for 127.0.0.1 may add some.
inline constexpr size_t kMaxHeadBytes = 32 * 1024;
// A command body is a few kilobytes; a bigger one is refused unread.
inline constexpr size_t kMaxBodyBytes = 4 * 1024 * 1024;

// Just past the blank line that ends the head, once it has arrived.
std::optional<size_t> head_end(std::string_view received);

struct CallerRules {
  int port = 0;
  std::string_view token;
};

// Host must name this server on loopback; an Origin, when sent, must be
// ours (an empty one or "null", as sandboxed frames send, is foreign).
bool host_ok(std::string_view host, int port);
bool origin_ok(std::string_view origin, int port);
// Compares without an early exit, so the time taken says nothing of the token.
bool token_matches(std::string_view given, std::string_view token);

struct HeadVerdict {
  int status = 0;          // 0: the request may be served; else the status of its refusal
  std::string text;        // the refusal's German text
  bool has_token = false;  // the head carries the valid token
};
// The head up to its blank line. Calls (/ipc/…), the event stream and every
// request that announces a body need the token; a body must announce a
// readable length or chunks, and no more than kMaxBodyBytes.
HeadVerdict judge_head(std::string_view head, const CallerRules& rules);

// A whole answer of status and text (a JSON string), after which the
// connection closes.
std::string refusal_message(int status, std::string_view text);

}  // namespace pw::shell
