// The word lists of the sample generator: names of people and bulletin
// boards, conference topics, subjects, the vocabulary of message bodies and
// taglines. Plain ASCII, which is code page 437 as well.
#pragma once

#include <string_view>
#include <vector>

namespace qwk::sample::words {

const std::vector<std::string_view>& FirstNames();
const std::vector<std::string_view>& LastNames();
// Conference topics, at most 11 characters, so that a network tag fits the
// 15 bytes of CONFNAME.
const std::vector<std::string_view>& Topics();
// Network tags, each at most 4 characters with its blank: " FDN".
const std::vector<std::string_view>& Networks();
// Subjects of threads, at most 21 characters, so that "Re: " fits in 25.
const std::vector<std::string_view>& Subjects();
const std::vector<std::string_view>& Vocabulary();
const std::vector<std::string_view>& Taglines();
const std::vector<std::string_view>& BoardNames();

}  // namespace qwk::sample::words
