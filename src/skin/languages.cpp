/*
 * Reads message tables through the caller's loader and builds and splits status captions; a
 * language switch must call StatusSuffix on the old table before StatusCaption on the new one.
 */
#include "skin/languages.h"

namespace oak {

MessageList::Texts LanguageTable(int base, const StringLoader& load) {
  MessageList::Texts texts;
  // Only an empty text ends the loop, so a table must leave an id free before the next base.
  for (uint32_t id = static_cast<uint32_t>(base);; ++id) {
    std::u16string text = load(id);
    if (text.empty()) break;
    texts.push_back(std::move(text));
  }
  return texts;
}

std::u16string LabelFace(const MessageList::Texts& table) {
  const std::u16string entry = table.empty() ? std::u16string() : table[0];
  const size_t bar = entry.find(u'|');
  return bar == std::u16string::npos ? entry : entry.substr(bar + 1);
}

std::vector<std::u16string> FontResources(const StringLoader& load) {
  std::vector<std::u16string> names;
  for (uint32_t id = 0;; id += 100) {
    const std::u16string entry = load(id);
    if (entry.empty()) break;
    const size_t bar = entry.find(u'|');
    // An entry without a bar still takes a slot, so names[2] belongs to id 200.
    names.push_back(bar == std::u16string::npos ? std::u16string() : entry.substr(0, bar));
  }
  return names;
}

std::u16string StatusCaption(const MessageList& messages, int32_t tag,
                             const std::u16string& suffix) {
  // Widened before negating, as the lowest int32_t has no positive counterpart; tag -5 reads
  // message 5.
  if (tag < 0) return MessageText(messages, static_cast<size_t>(-int64_t{tag})) + suffix;
  return MessageText(messages, static_cast<size_t>(tag));
}

std::u16string StatusSuffix(const MessageList& messages, int32_t tag,
                            const std::u16string& caption) {
  if (tag >= 0) return {};
  // Cuts by length alone: a 10-unit message in a 14-unit caption leaves the last 4.
  const size_t templateLength = MessageText(messages, static_cast<size_t>(-int64_t{tag})).size();
  return caption.size() > templateLength ? caption.substr(templateLength) : std::u16string();
}

}  // namespace oak
