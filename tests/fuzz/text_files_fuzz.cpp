// Fuzz target for the hand-edited text files of the library: the credit-file
// field parser and the repair of menu order files. The first byte picks the
// parser and, for order files, the options; the rest is the file's text.
// Checked: credit values come back non-empty, trimmed and valid UTF-8; a
// repaired order file lists every wanted name once, ends in one "\n", and
// repairing it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/unicode.h"
#include "catalogue/credit_file.h"
#include "catalogue/preset_order.h"

namespace {

using namespace quiravo;

void check(bool condition) {
  if (!condition) std::abort();
}

void fuzz_credit(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return;  // such files count as missing
  for (const char* key : {"NAME", "description", "Author", "SOURCE", "NOTE", "LICENSE", "URL"}) {
    const auto value = catalogue::credit_file::parse_credit_field(text, key);
    if (!value) continue;
    check(!value->empty());
    check(unicode::trim(*value) == *value);
    check(unicode::is_valid_utf8(*value));
  }
}

void fuzz_order(std::uint8_t selector, std::string_view bytes) {
  const std::string text = unicode::is_valid_utf8(bytes) ? std::string(bytes) : unicode::from_utf8_lossy(bytes);
  const std::vector<std::string> names = {"a", "B", "synth_x", "c d", "Ünï"};
  catalogue::preset_order::SyncOrderOptions options;
  if (selector & 4) options.fixed_row = catalogue::preset_order::FixedOrderRow{"synth_custom", "fixed"};
  if (selector & 8) options.timbre = catalogue::preset_order::TimbreOrder{{"c d", "a", "synth_x"}, (selector & 16) != 0};
  const std::filesystem::path nowhere = "/nonexistent-quiravo-fuzz";

  const std::string once = catalogue::preset_order::repair_order_text(nowhere, text, names, options);
  check(!once.empty() && once.back() == '\n');
  const std::string twice = catalogue::preset_order::repair_order_text(nowhere, once, names, options);
  check(twice == once);

  std::multiset<std::string> listed;
  std::size_t start = 0;
  while (start < once.size()) {
    const std::size_t nl = once.find('\n', start);
    if (auto entry = catalogue::preset_order::parse_order_entry(once.substr(start, nl - start))) listed.insert(*entry);
    start = nl + 1;
  }
  for (const std::string& name : names) check(listed.count(name) == 1);
  if (options.fixed_row) check(listed.count("synth_custom") == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    fuzz_credit(text);
  } else {
    fuzz_order(data[0], text);
  }
  return 0;
}
