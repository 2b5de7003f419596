/*
 * Tests whole request paths against a route's pattern and returns the captured groups. The
 * constructor compiles the expression, then tries to break it into simple pieces; Match() scans
 * with these pieces or, if the pattern is not that simple, checks a literal prefix and runs the
 * regex engine. The choice is made once, and Match() changes no member. Both ways must agree, so
 * the plain form may only accept what the scan treats exactly as ECMAScript does.
 */
#include "standin/RoutePattern.h"

#include "framework/core/MorvaneException.h"

#include <cctype>
#include <cstring>

namespace MorvaneStandin
{

namespace
{

const char* const SPECIAL_CHARACTERS_ = "\\^$.|?*+()[]{}";

bool IsSpecial(char c)
{
  // strchr() also finds the terminating null, so a null character in a pattern counts as special.
  return strchr(SPECIAL_CHARACTERS_, c) != nullptr;
}

// The literal text that every path matched by the pattern begins with: paths without it are
// refused before the engine runs.
std::string GetLiteralPrefix(const std::string& pattern)
{
  // An escaped bar counts too; the empty prefix then refuses no path, which costs only time.
  if (pattern.find('|') != std::string::npos)
  {
    return "";  // an alternative may begin otherwise
  }
  size_t length = pattern.find_first_of(SPECIAL_CHARACTERS_);
  if (length == std::string::npos)
  {
    length = pattern.size();
  }
  else if (length > 0 && strchr("?*{", pattern[length]) != nullptr)
  {
    // "/ab?c" gives "/a", since the "b" may be missing, while "/ab+c" keeps "/ab", since a plus
    // demands at least one.
    length--;  // the last character may be left out or repeated
  }
  return pattern.substr(0, length);
}

}  // namespace

RoutePattern::RoutePattern(const std::string& pattern) : scanned_(false), groupCount_(0)
{
  try
  {
    // Compiled even when the scan will serve the pattern, because this is what detects an invalid
    // one.
    regex_.assign(pattern, std::regex::ECMAScript);
  }
  catch (std::regex_error&)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange,
                                    "Not a regular expression: " + pattern, false);
  }

  scanned_ = ParsePlainForm(pattern);
  if (!scanned_)
  {
    // The parse may have stopped halfway, leaving pieces that must not be used.
    pieces_.clear();
    prefix_ = GetLiteralPrefix(pattern);
  }
}

// Reads one piece per turn, then checks neighbouring pieces. "/a/([0-9]+)" becomes three literals
// and one group. On false, pieces_ may be partly filled and the constructor clears it.
bool RoutePattern::ParsePlainForm(const std::string& pattern)
{
  size_t i = 0;
  while (i < pattern.size())
  {
    Piece piece;
    const char c = pattern[i];
    if (c == '\\')
    {
      // An escaped punctuation character stands for itself; escaped letters are classes.
      if (i + 1 >= pattern.size() || isalnum(static_cast<unsigned char>(pattern[i + 1])))
      {
        return false;
      }
      piece.kind = Piece::Kind_Literal;
      piece.literal = pattern[i + 1];
      i += 2;
    }
    else if (c == '(')
    {
      // Exactly "([class]+)": a class without negation nor escapes, repeated once or more.
      const size_t close = pattern.find(']', i + 2);
      // The search for ']' starts right after "([", so a class that begins with ']' looks empty
      // and is refused.
      if (pattern.compare(i, 2, "([") != 0 || close == std::string::npos ||
          pattern.compare(close, 3, "]+)") != 0 || close == i + 2 || pattern[i + 2] == '^')
      {
        return false;
      }
      piece.kind = Piece::Kind_Group;
      piece.literal = '\0';
      for (size_t k = i + 2; k < close; k++)
      {
        const unsigned char from = static_cast<unsigned char>(pattern[k]);
        if (from == '\\' || from == '[')
        {
          return false;
        }
        // A range needs a character on both sides of the dash. In "[0-9-]", 0 to 9 is set as a
        // range and the last dash stands for itself.
        if (k + 2 < close && pattern[k + 1] == '-')
        {
          const unsigned char to = static_cast<unsigned char>(pattern[k + 2]);
          if (to < from)
          {
            return false;
          }
          // x is wider than a character: an unsigned char would wrap after 255 and the loop would
          // not end.
          for (unsigned int x = from; x <= to; x++)
          {
            piece.characters.set(x);
          }
          k += 2;
        }
        else
        {
          piece.characters.set(from);
        }
      }
      i = close + 3;
    }
    else if (c == '.')
    {
      // Any character but the line terminators.
      piece.kind = Piece::Kind_Any;
      piece.literal = '\0';
      piece.characters.set();
      piece.characters.reset('\n');
      piece.characters.reset('\r');
      i++;
    }
    else if (IsSpecial(c))
    {
      return false;
    }
    else
    {
      piece.kind = Piece::Kind_Literal;
      piece.literal = c;
      i++;
    }
    pieces_.push_back(piece);
    groupCount_ += (piece.kind == Piece::Kind_Group ? 1 : 0);
  }

  // A greedy scan of a group is exact only when what follows cannot be taken by the group.
  for (size_t k = 0; k + 1 < pieces_.size(); k++)
  {
    const Piece& group = pieces_[k];
    const Piece& next = pieces_[k + 1];
    // Scan() does not backtrack. For "([0-9]+)5" and the path "125" the group would swallow the 5,
    // where the engine gives it back and captures "12". Two groups in a row are refused whatever
    // their classes.
    if (group.kind == Piece::Kind_Group &&
        (next.kind == Piece::Kind_Group ||
         (next.kind == Piece::Kind_Literal &&
          group.characters.test(static_cast<unsigned char>(next.literal))) ||
         (next.kind == Piece::Kind_Any && (group.characters & next.characters).any())))
    {
      return false;
    }
  }
  return true;
}

bool RoutePattern::Scan(std::vector<std::string>& captures, const std::string& path) const
{
  captures.reserve(groupCount_);
  size_t position = 0;
  for (const Piece& piece : pieces_)
  {
    if (piece.kind == Piece::Kind_Literal)
    {
      if (position >= path.size() || path[position] != piece.literal)
      {
        return false;
      }
      position++;
    }
    else if (piece.kind == Piece::Kind_Any)
    {
      if (position >= path.size() ||
          !piece.characters.test(static_cast<unsigned char>(path[position])))
      {
        return false;
      }
      position++;
    }
    else
    {
      const size_t start = position;
      while (position < path.size() &&
             piece.characters.test(static_cast<unsigned char>(path[position])))
      {
        position++;
      }
      // The plus asks for at least one character.
      if (position == start)
      {
        return false;
      }
      captures.emplace_back(path, start, position - start);
    }
  }
  // Text left over after the last piece is no match, just as regex_match() demands the whole path.
  return position == path.size();
}

bool RoutePattern::Match(std::vector<std::string>& captures, const std::string& path) const
{
  captures.clear();

  if (!scanned_)
  {
    std::smatch match;
    if (path.compare(0, prefix_.size(), prefix_) != 0 || !std::regex_match(path, match, regex_))
    {
      return false;
    }
    // Entry 0 is the whole match, so the groups start at 1. A group that took no part gives an
    // empty string.
    for (size_t i = 1; i < match.size(); i++)
    {
      captures.push_back(match[i].str());
    }
    return true;
  }

  if (!Scan(captures, path))
  {
    // Drops the groups stored before the scan failed, so a failed match leaves captures empty
    // either way.
    captures.clear();
    return false;
  }
  return true;
}

}  // namespace MorvaneStandin
