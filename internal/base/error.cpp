/*
 * Builds Error values as immutable nodes linked from each error to its cause. Both wrapping forms
 * put the joined message into a new node and share the cause's node, so text() returns the whole
 * message without walking the chain. Errno values are turned into text first and then enter
 * through New.
 */
#include "internal/base/error.h"

#include <string.h>

namespace base {

namespace {
const std::string kEmpty;
}  // namespace

Error Error::New(std::string text) {
  return Error(std::make_shared<const Rep>(Rep{std::move(text), nullptr}));
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text;
  // The 2 is for the ": " separator.
  text.reserve(context.size() + 2 + cause.text().size());
  text.append(context).append(": ").append(cause.text());
  return Error(std::make_shared<const Rep>(Rep{std::move(text), cause.rep_}));
}

Error Error::WrapWithDetail(const Error& cause, std::string_view detail) {
  std::string text;
  text.reserve(cause.text().size() + 2 + detail.size());
  text.append(cause.text()).append(": ").append(detail);
  return Error(std::make_shared<const Rep>(Rep{std::move(text), cause.rep_}));
}

// The reference points into the shared node, so it must not outlive the last Error holding that
// node.
const std::string& Error::text() const { return rep_ ? rep_->text : kEmpty; }

Error Error::cause() const { return rep_ ? Error(rep_->cause) : Error(); }

std::string ErrnoText(int errnum) {
  // strerrordesc_np is thread-safe and ignores the locale: always English.
  const char* desc = strerrordesc_np(errnum);
  // An unknown number has no description and reads like "errno 9999".
  std::string text = desc ? desc : "errno " + std::to_string(errnum);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error PosixError(std::string_view operation, int errnum) {
  std::string text(operation);
  text.append(": ").append(ErrnoText(errnum));
  return Error::New(std::move(text));
}

}  // namespace base
