#pragma once
// The launcher window's languages, whatever toolkit shows the window. A language is a message
// table in the launcher's string resources: the texts from its base id (0, 100, ...) up to the
// first empty one. Its first text is "font resource|face": the data resource holding a font to
// register, and the face the status labels take.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/status.h"

namespace oak {

// Reads a string resource; empty when there is none of that id.
using StringLoader = std::function<std::u16string(uint32_t id)>;

// The message table that starts at `base`.
MessageList::Texts LanguageTable(int base, const StringLoader& load);

// The face the labels take with a table: the part of its first text after "|", or the whole
// text when it has no "|"; empty for an empty table.
std::u16string LabelFace(const MessageList::Texts& table);

// The font resources the tables name, one per table (ids 0, 100, 200, ... while the entry is not
// empty): the part before "|", empty when the entry has no "|".
std::vector<std::u16string> FontResources(const StringLoader& load);

// The status label's caption for its tag in the current table: the message itself, or for a
// negative tag the message followed by `suffix` (the path the message is about). Throws
// std::out_of_range for a tag past the table's end.
std::u16string StatusCaption(const MessageList& messages, int32_t tag,
                             const std::u16string& suffix);

// What follows the message in a caption of a negative tag, kept over a language switch; empty
// for other tags and for a caption no longer than the message.
std::u16string StatusSuffix(const MessageList& messages, int32_t tag,
                            const std::u16string& caption);

}  // namespace oak
