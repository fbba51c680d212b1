/*
 * Turns one-line browser steps into records and checks them. parse_as_written trims the step,
 * takes out double-quoted literals, lower-cases a copy and tries each verb form in a fixed order.
 * The first form that matches builds a record with action, target, value, an optional ordinal and
 * _literal_target; when none matches it throws ValueError listing the supported actions. validate
 * runs its own checks and mostly returns messages instead of throwing, and validate_all collects
 * those messages per step under 1-based indexes. Literals carries the quoted texts so that a
 * quoted target is kept as written rather than losing its leading stop words.
 */
#include "agent/stepgrammar.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace qv::stepgrammar {

namespace {

using text::ends_with;
using text::starts_with;

// The spaces around the keyword make "into" match only as a separate word, e.g. in "type hi into
// box".
constexpr TextView kInto = U" into ";
constexpr TextView kFrom = U" from ";

// Python-style slice s[from:to] with both ends clamped, empty when to < from.
TextView slice(TextView s, std::size_t from, std::size_t to = TextView::npos) {
  // For example, slice("abc", 1) is "bc" and slice("abc", 2, 1) is empty, because the end comes
  // before the start.
  from = std::min(from, s.size());
  to = std::min(to, s.size());
  return to <= from ? TextView() : s.substr(from, to - from);
}

// The phrase must be followed right away by a space: "below x" matches, while "below" alone and
// "belowx" do not.
bool starts_with_spatial(TextView lower) {
  return std::any_of(kSpatialRelations.begin(), kSpatialRelations.end(), [&](const auto& r) {
    return starts_with(lower, r.phrase) && lower.size() > r.phrase.size() &&
           lower[r.phrase.size()] == U' ';
  });
}

// Whether `word` lower-cased equals `lower`, without building the copy.
bool lower_equals(TextView word, TextView lower) {
  // Only word is lowered, one character at a time; lower must already be lower-case.
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (text::lower(word[i]) != lower[i]) return false;
  return true;
}

bool is_stop_word(TextView word) {
  return std::any_of(kStopWords.begin(), kStopWords.end(),
                     [&](TextView stop) { return lower_equals(word, stop); });
}

// Leading and trailing runs of one character removed.
TextView strip_char(TextView s, char32_t c) {
  // For example, strip_char("\"\"a\"", '"') gives "a", and a string made only of c gives an empty
  // view.
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == c) ++b;
  while (e > b && s[e - 1] == c) --e;
  return s.substr(b, e - b);
}

// Trimmed, then surrounding double quotes, then single quotes (no second trim).
Text quote_strip(TextView s) { return Text(strip_char(strip_char(text::strip(s), U'"'), U'\'')); }

// The quoted texts of the current step, shared by every form that decides whether a target is
// literal.
struct Literals {
  const std::vector<Text>& items;
  // Where the target's words go before stop words are taken off, for a
  // caller that asks (parse_as_written); may be null.
  std::optional<Text>* as_written = nullptr;
  // The raw target is recorded, trimmed, before any stop words are removed.
  void written(TextView raw) const {
    if (as_written) *as_written = Text(text::strip(raw));
  }
  // Exact comparison with no case folding, so a literal only matches the text as it was quoted.
  bool test(TextView t) const {
    return std::any_of(items.begin(), items.end(), [&](const Text& l) { return l == t; });
  }
};

// Records are built by moving values in: one is made for every step parsed.
RecordPtr make_instruction(TextView action, Value target, Value value, bool literal) {
  // Fields go in a fixed order: action, target, value, _literal_target.
  auto r = make_record();
  r->items.reserve(4);
  r->items.emplace_back(U"action", Value(Text(action)));
  r->items.emplace_back(U"target", std::move(target));
  r->items.emplace_back(U"value", std::move(value));
  r->items.emplace_back(U"_literal_target", Value(literal));
  return r;
}

// The value is always None, and the ordinal sits between value and _literal_target.
RecordPtr instruction_with_ordinal(TextView action, Text target, std::int64_t ordinal,
                                   bool literal) {
  auto r = make_record();
  r->items.reserve(5);
  r->items.emplace_back(U"action", Value(Text(action)));
  r->items.emplace_back(U"target", Value(std::move(target)));
  r->items.emplace_back(U"value", Value());
  r->items.emplace_back(U"ordinal", Value(ordinal));
  r->items.emplace_back(U"_literal_target", Value(literal));
  return r;
}

// The target as written when it is a quoted literal, else cleaned.
Text literal_or_clean(TextView raw_target, const Literals& lit) {
  // written runs before the test, so as_written also receives targets that are literals.
  lit.written(raw_target);
  return lit.test(raw_target) ? Text(raw_target) : InstructionParser::clean_target(raw_target);
}

// A type (select) step whose only " into " (" from ") starts at the space
// after the verb has nothing before the keyword; neither the parser nor the
// validator can read it.
[[noreturn]] void throw_missing_operand(TextView instruction, TextView verb) {
  // The verb decides the keyword, the missing part and the usage line in the message.
  bool type = verb == U"type";
  std::string msg = "Cannot read " + to_utf8(text::quoted(instruction)) + ": `" + to_utf8(verb) +
                    "` is followed directly by `" + (type ? "into" : "from") + "`, with no " +
                    (type ? "text to type" : "option to select") + " before it. Expected: " +
                    (type ? "type <text> into <target>" : "select <value> from <target>");
  throw ValueError(msg);
}

// "type <value> into <target>" and "select <value> from <target>".
RecordPtr parse_operand_rule(TextView instruction, TextView stripped, TextView lower,
                             TextView verb_prefix, TextView keyword, const Literals& lit) {
  TextView rest = stripped.substr(verb_prefix.size());
  // The search starts after the verb. "type into box" contains " into " only at the space after
  // "type", so pos is npos and the step throws.
  std::size_t pos = lower.substr(verb_prefix.size()).find(keyword);
  if (pos == TextView::npos)
    throw_missing_operand(instruction, verb_prefix.substr(0, verb_prefix.size() - 1));
  // Traced with "type hello into box": rest is "hello into box", pos is 5, value is "hello" and
  // raw_target is "box". The value is not trimmed.
  TextView value = rest.substr(0, pos);
  TextView raw_target = rest.substr(pos + keyword.size());
  TextView trimmed = text::strip(raw_target);
  lit.written(raw_target);
  // A target that equals a literal once trimmed is kept as written; any other target goes through
  // clean_target.
  Text target = lit.test(trimmed) ? Text(trimmed) : InstructionParser::clean_target(raw_target);
  // This is tested on the final target, so a cleaned target that equals some literal also counts
  // as literal.
  bool literal = lit.test(target);
  TextView action = verb_prefix.substr(0, verb_prefix.size() - 1);
  return make_instruction(action, std::move(target), Text(value), literal);
}

// The extract forms. nullptr when the step is left to the later forms.
RecordPtr parse_extract(TextView stripped, TextView lower, const Literals& lit) {
  for (TextView prefix : {TextView(U"extract text "), TextView(U"extract_text ")}) {
    if (!starts_with(lower, prefix)) continue;
    TextView rest = stripped.substr(prefix.size());
    TextView rest_lower = lower.substr(prefix.size());
    // The spatial form keeps the rest of the step uncleaned, with ordinal 1, and is never marked
    // literal.
    if (starts_with_spatial(rest_lower))
      return instruction_with_ordinal(U"extract_text_spatial", Text(rest), 1, false);
    // An optional "from " is skipped, so "extract text from header" gives the target "header".
    if (starts_with(rest_lower, U"from ")) rest = rest.substr(5);
    Ordinal o = extract_ordinal(rest);
    Text target = literal_or_clean(o.rest, lit);
    bool literal = lit.test(target);
    return instruction_with_ordinal(U"extract_text", std::move(target), o.ordinal, literal);
  }
  // This handles "extract <ordinal> text <spatial phrase>". An ordinal of 1, or no ordinal word,
  // skips it, and a non-spatial rest ends with nullptr.
  if (starts_with(lower, U"extract ")) {
    // 8 is the length of "extract ".
    Ordinal o = extract_ordinal(stripped.substr(8));
    TextView rest = o.rest;
    if (o.ordinal > 1 && starts_with(text::lower(rest), U"text ")) {
      rest = rest.substr(5);
      if (starts_with_spatial(text::lower(rest)))
        return instruction_with_ordinal(U"extract_text_spatial", Text(rest), o.ordinal, false);
    }
  }
  return nullptr;
}

// The verify forms: a relational text check before the text states, and
// those before the element states. nullptr when no form reads the step.
RecordPtr parse_verify(TextView stripped, TextView lower, const Literals& lit) {
  constexpr std::size_t kText = 12;  // "verify text "
  if (starts_with(lower, U"verify text ")) {
    if (starts_with_spatial(lower.substr(kText))) {
      // rfind takes the last " is ": "verify text below Name is Bob" gives spatial "below Name"
      // and expected "Bob".
      std::size_t is_pos = lower.rfind(U" is ");
      if (is_pos != TextView::npos) {
        TextView spatial = text::strip(slice(stripped, kText, is_pos));
        TextView expected = text::strip(slice(stripped, is_pos + 4));
        // If either side is empty, the step falls through to the text-state endings.
        if (!spatial.empty() && !expected.empty())
          return make_instruction(U"verify_spatial_text", Text(spatial), Text(expected), false);
      }
    }
    // The first matching ending in table order wins. The text is trimmed but not cleaned.
    for (const auto& [ending, action] : kVerifyTextStates) {
      if (!ends_with(lower, ending)) continue;
      TextView t = text::strip(slice(stripped, kText, stripped.size() - ending.size()));
      return make_instruction(action, Text(t), Value(), lit.test(t));
    }
  }
  if (starts_with(lower, U"verify ")) {
    for (const auto& [ending, action] : kVerifyStates) {
      if (!ends_with(lower, ending)) continue;
      // 7 is the length of "verify ". A "verify text" step that had no text-state ending also
      // reaches this loop, with "text" as part of its target.
      TextView raw_target = text::strip(slice(stripped, 7, stripped.size() - ending.size()));
      Text target = literal_or_clean(raw_target, lit);
      bool literal = lit.test(target);
      return make_instruction(action, std::move(target), Value(), literal);
    }
  }
  return nullptr;
}

[[noreturn]] void throw_unrecognised(TextView instruction) {
  // Copied into owned texts for list_form.
  std::vector<Text> names(kSupportedActions.begin(), kSupportedActions.end());
  throw ValueError("Unrecognised instruction: " + to_utf8(text::quoted(instruction)) +
                   ". Supported actions: " + to_utf8(text::list_form(names)));
}

// Each byte is widened to one character, so only ASCII input gives the intended text.
Text issue(std::string_view ascii) { return Text(ascii.begin(), ascii.end()); }

}  // namespace

// Only the first word is tested, and an empty first word never matches. Otherwise the result is
// ordinal 1 with the whole text.
Ordinal extract_ordinal(TextView text) {
  auto [first, rest] = text::split_first(text);
  for (const auto& [name, n] : kOrdinals)
    if (!first.empty() && lower_equals(first, name)) return {n, Text(rest)};
  return {1, Text(text)};
}

Text InstructionParser::clean_target(TextView target) {
  // Only leading stop words are dropped and later ones stay. The remaining words are joined with
  // single spaces.
  std::vector<TextView> words = text::split(target);
  std::size_t i = 0;
  while (i < words.size() && is_stop_word(words[i])) ++i;
  Text out;
  for (std::size_t k = i; k < words.size(); ++k) {
    if (k > i) out += U' ';
    out += words[k];
  }
  return out;
}

Unquoted InstructionParser::unquote(TextView s) {
  // The regex tries each position in turn: a quote opens a match only when
  // the next quote is not right beside it; after a match the scan resumes
  // past its closing quote.
  Unquoted out;
  out.unquoted.reserve(s.size());
  // copied marks how much of s has been appended so far.
  std::size_t copied = 0, i = s.find(U'"');
  while (i != TextView::npos) {
    std::size_t close = s.find(U'"', i + 1);
    if (close == TextView::npos) break;  // no later quote: no later match
    // For `a "" "b"`, the second quote of the empty pair opens the next match, so the literal
    // becomes " " and the trailing b" is left as is.
    if (close == i + 1) {                // empty pair: retry from the second quote
      i = close;
      continue;
    }
    TextView group = s.substr(i + 1, close - i - 1);
    // Text outside the pair is copied; the two quotes themselves are dropped.
    out.unquoted += s.substr(copied, i - copied);
    out.unquoted += group;
    out.literals.emplace_back(group);
    copied = close + 1;
    i = s.find(U'"', copied);
  }
  // The tail after the last match, including any unmatched quote, is appended unchanged.
  out.unquoted += s.substr(copied);
  return out;
}

RecordPtr InstructionParser::parse(TextView instruction) const {
  return parse_as_written(instruction, nullptr);
}

RecordPtr InstructionParser::parse_as_written(TextView instruction,
                                             std::optional<Text>* as_written) const {
  TextView raw = text::strip(instruction);
  // Every form matches against the unquoted text, and the quoted texts live on only in lit.
  Unquoted uq = unquote(raw);
  const TextView stripped = uq.unquoted;
  const Text lower_text = text::lower(stripped);
  const TextView lower = lower_text;
  const Literals lit{uq.literals, as_written};
  // The text after a prefix that `lower` was seen to start with.
  auto after = [&](TextView prefix) { return stripped.substr(prefix.size()); };

  // A type or select step without its keyword matches no later form and ends in ValueError.
  if (starts_with(lower, U"type ") && text::contains(lower, kInto))
    return parse_operand_rule(instruction, stripped, lower, U"type ", kInto, lit);
  if (starts_with(lower, U"select ") && text::contains(lower, kFrom))
    return parse_operand_rule(instruction, stripped, lower, U"select ", kFrom, lit);
  if (starts_with(lower, U"find exact text ")) {
    // The exact-text target is taken raw: it is not trimmed and not cleaned.
    TextView target = after(U"find exact text ");
    return make_instruction(U"find_exact_text", Text(target), Value(), lit.test(target));
  }
  if (starts_with(lower, U"find text ")) {
    Text target = literal_or_clean(after(U"find text "), lit);
    bool literal = lit.test(target);
    return make_instruction(U"find_text", std::move(target), Value(), literal);
  }
  if (RecordPtr r = parse_extract(stripped, lower, lit)) return r;
  if (starts_with(lower, U"click ")) {
    Ordinal o = extract_ordinal(after(U"click "));
    Text target = literal_or_clean(o.rest, lit);
    bool literal = lit.test(target);
    return instruction_with_ordinal(U"click", std::move(target), o.ordinal, literal);
  }
  if (starts_with(lower, U"hover ")) {
    Text target = literal_or_clean(after(U"hover "), lit);
    bool literal = lit.test(target);
    return make_instruction(U"hover", std::move(target), Value(), literal);
  }
  // Paired double quotes were already removed by unquote; quote_strip removes whatever outer
  // quotes remain.
  if (starts_with(lower, U"navigate "))
    return make_instruction(U"navigate", quote_strip(after(U"navigate ")), Value(), false);
  if (starts_with(lower, U"press "))
    return make_instruction(U"press_key", Text(text::strip(after(U"press "))), Value(), false);
  // This compares the whole lowered step, so any extra word makes it unrecognised.
  if (lower == U"accept dialog") return make_instruction(U"accept_dialog", Value(), Value(), false);
  if (lower == U"dismiss dialog") return make_instruction(U"dismiss_dialog", Value(), Value(), false);
  if (starts_with(lower, U"verify dialog says "))
    return make_instruction(U"verify_dialog", Value(), Text(after(U"verify dialog says ")), false);
  if (starts_with(lower, U"sendkeys ")) {
    Text keys = quote_strip(after(U"sendkeys "));
    // The keys serve as both target and value.
    return make_instruction(U"sendkeys", keys, keys, false);
  }
  if (starts_with(lower, U"wait "))
    return make_instruction(U"wait", quote_strip(after(U"wait ")), Value(), false);
  // Verify forms come last, after "verify dialog says" has already been tried.
  if (RecordPtr r = parse_verify(stripped, lower, lit)) return r;
  throw_unrecognised(instruction);
}

std::vector<Text> InstructionParser::validate(TextView instruction) const {
  TextView raw = text::strip(instruction);
  // An empty or whitespace-only step gives this single issue.
  if (raw.empty()) return {issue("Instruction is empty.")};
  // An odd number of double quotes returns only this issue and skips the other checks.
  if (std::count(raw.begin(), raw.end(), U'"') % 2 != 0)
    return {U"Unbalanced quote \u2014 missing closing `\"` in: " + text::quoted(raw)};
  const Text lower_text = text::lower(raw);
  const TextView lower = lower_text;
  TextView first_word = text::split_first(lower).first;
  // The first word must be in kKnownActions. The list of names in the message is fixed text.
  if (std::find(kKnownActions.begin(), kKnownActions.end(), first_word) == kKnownActions.end())
    return {U"Unknown action " + text::quoted(first_word) +
            U". Expected one of: click, type, verify, hover, select, press, wait, find, extract, "
            U"sendkeys."};

  // The checks below all run, so one step can collect several issues.
  std::vector<Text> issues;
  const char* kTypeUsage = " Expected: type <text> into <target>";
  if (starts_with(lower, U"type ")) {
    if (!text::contains(lower, kInto)) {
      issues.push_back(issue(std::string("`type` instruction missing `into` keyword.") + kTypeUsage));
    } else {
      TextView rest = raw.substr(5);
      std::size_t pos = lower.substr(5).find(kInto);
      // "type into box" contains " into " but not after the verb, so validate throws here instead
      // of returning an issue.
      if (pos == TextView::npos) throw_missing_operand(instruction, U"type");
      // Whitespace-only text counts as missing.
      if (text::strip(rest.substr(0, pos)).empty())
        issues.push_back(issue(std::string("`type` instruction missing text to type.") + kTypeUsage));
      if (text::strip(rest.substr(pos + kInto.size())).empty())
        issues.push_back(issue(std::string("`type` instruction missing target field.") + kTypeUsage));
    }
  }
  if (starts_with(lower, U"select ") && !text::contains(lower, kFrom))
    issues.push_back(
        issue("`select` instruction missing `from` keyword. Expected: select <value> from <target>"));
  // "verify text" and "verify dialog" steps are exempt here; the message always lists the same
  // four endings.
  if (starts_with(lower, U"verify ") && !starts_with(lower, U"verify text ") &&
      !starts_with(lower, U"verify dialog") &&
      std::none_of(kVerifyStates.begin(), kVerifyStates.end(),
                   [&](const auto& s) { return ends_with(lower, s.first); }))
    issues.push_back(issue(
        "`verify` instruction missing state. Expected ending: is present | is visible | is "
        "enabled | is disabled"));
  if (starts_with(lower, U"verify text ")) {
    // These prefixes are fixed here and need no space after them, unlike the parser's test against
    // kSpatialRelations.
    constexpr TextView kRelational[] = {U"verify text next to", U"verify text below",
                                        U"verify text above", U"verify text left",
                                        U"verify text right"};
    bool relational = std::any_of(std::begin(kRelational), std::end(kRelational),
                                  [&](TextView p) { return starts_with(lower, p); });
    if (!relational && std::none_of(kVerifyTextStates.begin(), kVerifyTextStates.end(),
                                    [&](const auto& s) { return ends_with(lower, s.first); }))
      issues.push_back(issue(
          "`verify text` instruction missing state. Expected ending: is present | is visible"));
  }
  if (starts_with(lower, U"wait ")) {
    // Milliseconds are written in ASCII digits: the agent turns them into a
    // number, and superscripts or other scripts' digits would not convert.
    Text ms = quote_strip(raw.substr(5));
    // "wait 500" and "wait \"500\"" pass, while "wait 1.5" and an empty value fail.
    bool number = !ms.empty() && std::all_of(ms.begin(), ms.end(),
                                             [](char32_t c) { return c >= U'0' && c <= U'9'; });
    if (!number)
      issues.push_back(U"`wait` value must be a number in milliseconds. Got: " + text::quoted(ms));
  }
  // An empty vector means the step has no issues.
  return issues;
}

std::vector<std::pair<std::int64_t, std::vector<Text>>> InstructionParser::validate_all(
    const std::vector<Text>& instructions) const {
  std::vector<std::pair<std::int64_t, std::vector<Text>>> out;
  // Indexes are 1-based, so the first step is 1. A step whose validate call throws stops the whole
  // call.
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    std::vector<Text> issues = validate(instructions[i]);
    if (!issues.empty()) out.emplace_back(static_cast<std::int64_t>(i + 1), std::move(issues));
  }
  return out;
}

}  // namespace qv::stepgrammar
