// The words of the step language that more than one module reads: relation
// phrases, ordinal words and stop words, each in one table. Every module
// keeps its own documented reading of them (the layout resolver calls
// "next to" next_to, the text strategy's spatial verbs read it as right
// of; the grammar takes "first" but not "1st" as a leading ordinal) and its
// own documented order, which decides ties in its first-hit scans; both are
// columns of the one row, so a phrase added or changed here reaches every
// reader, and a difference between them is written down where it is made.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace qv::vocabulary {

using Word = std::u32string_view;

struct Relation {
  Word phrase;     // as a step writes it
  Word layout;     // the layout resolver's relation
  Word direction;  // the text strategy's direction; empty: it does not read the phrase
  // The phrase's place in the grammar's, the layout resolver's and the text
  // strategy's table (-1: not in it).
  int grammar_order, layout_order, text_order;
};

inline constexpr std::array<Relation, 7> kRelations = {{
    {U"next to", U"next_to", U"right", 0, 0, 0},
    {U"below", U"below", U"below", 1, 1, 3},
    {U"above", U"above", U"above", 2, 3, 5},
    {U"left of", U"left", U"left", 3, 4, 2},
    {U"right of", U"right", U"right", 4, 5, 1},
    {U"under", U"below", U"below", 5, 2, 4},
    {U"near", U"near", U"", 6, 6, -1},
}};

struct Ordinal {
  Word word;
  std::int64_t rank;
  bool grammar;  // the grammar takes it as a step's leading ordinal
};

inline constexpr std::array<Ordinal, 10> kOrdinals = {{
    {U"first", 1, true},  {U"second", 2, true}, {U"third", 3, true}, {U"fourth", 4, true},
    {U"fifth", 5, true},  {U"1st", 1, false},   {U"2nd", 2, false},  {U"3rd", 3, false},
    {U"4th", 4, false},   {U"5th", 5, false},
}};

// Words the grammar takes off the front of a target ("click the Save").
inline constexpr std::array<Word, 7> kStopWords = {
    U"on", U"the", U"a", U"an", U"in", U"at", U"into",
};

// The relations one reader knows, in its order: `order` is one of the
// three order columns.
template <int Relation::*order>
constexpr auto relations_in() {
  constexpr std::size_t n = static_cast<std::size_t>(
      std::count_if(kRelations.begin(), kRelations.end(), [](const Relation& r) { return r.*order >= 0; }));
  std::array<Relation, n> out{};
  for (const Relation& r : kRelations)
    if (r.*order >= 0) out[static_cast<std::size_t>(r.*order)] = r;
  return out;
}

// The grammar's ordinal words with their ranks, in table order.
constexpr auto grammar_ordinals() {
  constexpr std::size_t n = static_cast<std::size_t>(
      std::count_if(kOrdinals.begin(), kOrdinals.end(), [](const Ordinal& o) { return o.grammar; }));
  std::array<std::pair<Word, std::int64_t>, n> out{};
  std::size_t i = 0;
  for (const Ordinal& o : kOrdinals)
    if (o.grammar) out[i++] = {o.word, o.rank};
  return out;
}

}  // namespace qv::vocabulary
