// The answer of a command that replies once its work is done rather than when
// its handler returns: the handler does what must happen at once on the thread
// that delivers calls, hands the rest (and this answer) to another thread, and
// returns; the page's later calls go on meanwhile. Answering sends the reply as
// a returning handler's would be sent; an answer destroyed unanswered sends the
// dropped-call failure, so the page's promise settles all the same.
// Moved from thread to thread, never shared; answered on any thread, once.
#pragma once

#include <utility>

#include "common/result.h"
#include "ipc/invocation.h"
#include "ipc/json_text.h"

namespace quiravo::ipc {

template <class T>
class Answer {
 public:
  explicit Answer(Invocation&& invocation) : invocation_(std::move(invocation)) {}

  void operator()(const Result<T>& result) {
    if (!result) {
      invocation_.fail(result.error().message);
    } else {
      invocation_.succeed(result_text(result));
    }
  }

 private:
  Invocation invocation_;
};

}  // namespace quiravo::ipc
