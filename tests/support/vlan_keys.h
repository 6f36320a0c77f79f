#pragma once

// The keys of table VLAN of a sound file, as a scan meets the rows: what the
// tests that damage a file look up in it.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lookup/column_conversion.h"
#include "lookup/mdb/jet_reader.h"

namespace vorbaxen::testing {

struct KeyedRow {
  RowPointer Slot;
  VlanKey Key;
};

// Every live row of table VLAN of the sound file whose key a command line
// can give, with its slot; a row whose RecNo or IfIndex is Null or no whole
// number is left out, as no lookup reaches it.
inline std::vector<KeyedRow> KeyedRowsOf(const std::string& file) {
  class KeepKeys final : public TableVisitor {
   public:
    void Columns(std::span<const std::string>) override {}
    bool Row(const RowPointer& where, std::span<const TableValue> values) override {
      std::optional<std::int32_t> rec_no = values[0].Failure ? std::nullopt : KeyNumber(values[0].Value);
      std::optional<std::int32_t> if_index = values[1].Failure ? std::nullopt : KeyNumber(values[1].Value);
      if (rec_no && if_index) rows.push_back(KeyedRow{where, VlanKey{*rec_no, *if_index}});
      return true;
    }
    std::vector<KeyedRow> rows;
  };
  JetReader reader;
  reader.Open(file);
  KeepKeys keys;
  const std::string columns[] = {"RecNo", "IfIndex"};
  std::optional<std::string> shortfall = reader.ReadTable("VLAN", columns, keys);
  EXPECT_FALSE(shortfall) << file << ": the definition of table VLAN " << shortfall.value_or("");
  return keys.rows;
}

}  // namespace vorbaxen::testing
