#pragma once
// The one way a throw becomes an answer: the dispatcher, the shell's command
// loop and the plugins all answer "내부 오류: …" and never let it escape.
#include <exception>
#include <string>
#include <utility>

#include "app/command.h"

namespace qedrin::app {

// "내부 오류: <what()>", or "내부 오류" for a throw that is not a std::exception.
std::string internal_error_text(std::exception_ptr thrown);

// The reply `body` makes, or the internal error when it throws.
template <typename Body>
CommandReply guarded_reply(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return ReplyError{internal_error_text(std::current_exception())};
  }
}

// Runs `body`, which answers through `reply` itself; a throw is answered with
// the internal error (a reply function that already answered ignores it).
template <typename Body>
void run_guarded(const ReplyFn& reply, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    try {
      reply(ReplyError{internal_error_text(std::current_exception())});
    } catch (...) {
    }
  }
}

}  // namespace qedrin::app
