// The real binary on databases that Access itself wrote and changed over
// time (columns added to a table that held rows, columns deleted, indexes
// dropped): every lookup of each folder's expected.json, through --show and
// through a real run with a receiver on 127.0.0.1:162.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "support/test_support.h"

namespace vorbaxen::testing {
namespace {

using namespace std::chrono_literals;

// Just enough JSON for expected.json: objects, arrays, strings, integers.
struct Json {
  // The accessors below fetch by position in this list (0 text, 1 integer, 2 array, 3 object), so
  // its order cannot change alone. Asking a value for a kind it does not hold throws
  // std::bad_variant_access.
  std::variant<std::string, long long, std::vector<Json>, std::map<std::string, Json>> value;
  const Json& operator[](const std::string& key) const { return std::get<3>(value).at(key); }
  bool Has(const std::string& key) const { return std::get<3>(value).count(key) != 0; }
  const std::string& Text() const { return std::get<0>(value); }
  long long Number() const { return std::get<1>(value); }
  const std::vector<Json>& Items() const { return std::get<2>(value); }
};

// Recursive descent over one shared position_: Parse() and String() leave it just past what they
// read, and the next step goes on from there. Text that ends inside an object, array or string
// throws from at().
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}
  Json Parse() {
    Blanks();
    Json parsed;
    char c = text_.at(position_);
    if (c == '{') {
      std::map<std::string, Json> members;
      ++position_;
      // Blanks() runs before the first test and after each member, so the test for the closing
      // brace sees a real character. A comma is skipped where there is one, not demanded.
      for (Blanks(); text_.at(position_) != '}'; Blanks()) {
        Blanks();
        std::string key = String();
        Blanks();
        Expect(':');
        members.emplace(key, Parse());
        Blanks();
        if (text_.at(position_) == ',') ++position_;
      }
      ++position_;
      parsed.value = std::move(members);
    } else if (c == '[') {
      std::vector<Json> items;
      ++position_;
      for (Blanks(); text_.at(position_) != ']'; Blanks()) {
        items.push_back(Parse());
        Blanks();
        if (text_.at(position_) == ',') ++position_;
      }
      ++position_;
      parsed.value = std::move(items);
    } else if (c == '"') {
      parsed.value = String();
    } else {
      // Whatever opens with no other sign is taken for an integer. A word such as true leaves an
      // empty run of digits, on which std::stoll throws.
      std::size_t end = position_;
      while (end < text_.size() && (text_[end] == '-' || std::isdigit(static_cast<unsigned char>(text_[end])))) ++end;
      parsed.value = std::stoll(text_.substr(position_, end - position_));
      position_ = end;
    }
    return parsed;
  }

 private:
  void Blanks() {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  }
  void Expect(char c) {
    if (text_.at(position_) != c) throw std::runtime_error(std::string("expected ") + c);
    ++position_;
  }
  std::string String() {
    Expect('"');
    std::string text;
    while (text_.at(position_) != '"') {
      char c = text_[position_++];
      // The character after the backslash is taken here, past the loop's test, so an escaped quote
      // does not end the text: a\"b becomes a"b.
      if (c == '\\') c = text_.at(position_++);  // only \" and \\ occur
      text += c;
    }
    ++position_;
    return text;
  }
  // A reference, not a copy, so the text must outlive the parser. The Json that Parse() returns
  // owns its strings and needs neither.
  const std::string& text_;
  std::size_t position_ = 0;
};

// A row line of the --show report: the column's name in a field of eleven.
std::string RowLine(const std::string& column, const std::string& shown) {
  // The two blanks and the name are filled up to 13 characters: IpAddr makes 8 and gets 5 blanks.
  // The line break at the end keeps a search from matching the mere start of a longer value.
  std::string line = "  " + column;
  line.resize(13, ' ');
  return line + shown + "\n";
}

TEST(AccessMadeBinary, EveryLookupOfEveryFolderGivesItsExpectedResultShownAndRun) {
  // Entered before the receiver is made, because a socket stays in the network in which it was
  // created.
  VORBAXEN_ENTER_PRIVATE_NETWORK();
  UdpListener receiver(162);
  TempDir program_dir;
  std::string binary = InstallBinary(program_dir);
  const std::string fixtures = FixturePath("access-made");
  int cases = 0;
  for (const char* folder :
       {"all-types-jet4", "all-types-jet4-b", "deleted-cols-jet4", "short-rows-jet4", "short-rows-keys-jet4"}) {
    const std::string directory = fixtures + "/" + folder;
    Json expected = JsonParser(ReadFile(directory + "/expected.json")).Parse();
    for (const Json& lookup : expected.Items()) {
      const std::string rec_no = std::to_string(lookup["RecNo"].Number());
      const std::string if_index = std::to_string(lookup["IfIndex"].Number());
      const std::string outcome = lookup["expect"].Text();
      SCOPED_TRACE(std::string(folder) + " " + rec_no + "/" + if_index + ": " + outcome);
      ++cases;
      const std::vector<std::string> arguments = {directory, lookup["trap"].Text(), rec_no, if_index};

      std::vector<std::string> show = {binary, "--show"};
      show.insert(show.end(), arguments.begin(), arguments.end());
      ProcessResult shown = RunProcess(show);
      const std::string database = directory + "/Reports.mdb";
      if (outcome == "row") {
        EXPECT_NE(shown.out.find("row: found in " + database + " for RecNo " + rec_no + " and IfIndex " + if_index),
                  std::string::npos)
            << shown.out;
        for (const char* column : {"IpAddr", "IfDescr", "IfAlias", "IsTrunk", "VlanID", "IfSpeed"}) {
          EXPECT_NE(shown.out.find(RowLine(column, lookup["row"][column].Text())), std::string::npos)
              << column << " in\n" << shown.out;
        }
        // The agent addresses of these rows are no addresses.
        EXPECT_EQ(shown.exit_status, 4) << shown.err;
      } else if (outcome == "not found") {
        EXPECT_EQ(shown.exit_status, 0) << shown.err;
        EXPECT_NE(shown.out.find("row: none in " + database + " for RecNo " + rec_no + " and IfIndex " + if_index),
                  std::string::npos)
            << shown.out;
      } else {
        // An outcome of any other spelling ends the test here instead of being checked as a
        // failure.
        ASSERT_EQ(outcome, "failure");
        ASSERT_EQ(lookup["stage"].Text(), "SQL Error");
        EXPECT_EQ(shown.exit_status, 2);
        EXPECT_EQ(shown.err.rfind("SQL Error, ", 0), 0u) << shown.err;
        EXPECT_NE(shown.err.find(lookup["text"].Text()), std::string::npos) << shown.err;
      }
      // The description is the reader's own: no library's note is added to it,
      // as the libmdb of earlier releases had its words added.
      EXPECT_EQ(shown.err.find("libmdb"), std::string::npos) << shown.err;
      EXPECT_EQ(shown.err.find("damaged"), std::string::npos) << shown.err;

      ProcessResult ran = RunProcess([&] {
        std::vector<std::string> run = {binary};
        run.insert(run.end(), arguments.begin(), arguments.end());
        return run;
      }());
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, "");
      const std::string log_file = program_dir / "debug2me.txt";
      std::string log = FileExists(log_file) ? ReadFile(log_file) : "";
      // A trap that is due gets up to ten seconds. Where none is due the run has already ended, so
      // a short wait is enough to catch a stray one.
      std::optional<std::vector<std::uint8_t>> trap = receiver.Receive(outcome == "not found" ? 10s : 100ms);
      if (outcome == "not found") {
        EXPECT_EQ(ran.exit_status, 0);
        EXPECT_EQ(log, "");
        ASSERT_TRUE(trap);
        // For RecNo 12 and IfIndex 3 this is "Index=3 (Post Not Found For: recNo=12, ifIndex=3)".
        // The search goes over the raw octets, since SNMP carries a string's characters unchanged.
        const std::string descr = "Index=" + if_index + " (Post Not Found For: recNo=" + rec_no + ", ifIndex=" + if_index + ")";
        EXPECT_NE(std::string(trap->begin(), trap->end()).find(descr), std::string::npos) << Hex(*trap);
      } else if (outcome == "row") {
        EXPECT_EQ(ran.exit_status, 4);
        EXPECT_FALSE(trap);
        EXPECT_NE(log.find(" Error when composing the Trap\r\n"), std::string::npos) << log;
      } else {
        EXPECT_EQ(ran.exit_status, 2);
        EXPECT_FALSE(trap);
        EXPECT_NE(log.find(" SQL Error, "), std::string::npos) << log;
        EXPECT_NE(log.find(lookup["text"].Text()), std::string::npos) << log;
        EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
      }
      // Text left by an earlier failure would break the next not-found check, which wants an empty
      // log, or satisfy the next failure check by itself.
      if (FileExists(log_file)) std::filesystem::remove(log_file);
    }
  }
  // Without this count, an expected.json that lost its lookups would let the loops pass with
  // nothing checked.
  EXPECT_EQ(cases, 17);
}

}  // namespace
}  // namespace vorbaxen::testing
