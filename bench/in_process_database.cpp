#include "in_process_database.h"

#include <string>

#include "lookup/mdb/jet_reader.h"

namespace vorbaxen::bench {
namespace {

class InProcessDatabase final : public ReportDatabase {
 public:
  explicit InProcessDatabase(RowSearch search) : reader_(search) {}
  void SetConnectionString(const std::string&, const std::string& database_file) override { file_ = database_file; }
  void Open() override { reader_.Open(file_); }
  void Execute(const std::string&, const VlanKey& key) override { reader_.Execute(key); }
  bool EndOfResult() override { return reader_.EndOfResult(); }
  ColumnValue Field(const std::string& column_name) override { return reader_.Field(column_name); }
  void CloseResult() override { reader_.CloseResult(); }
  void CloseConnection() override { reader_.CloseConnection(); }

 private:
  std::string file_;
  JetReader reader_;
};

}  // namespace

std::unique_ptr<ReportDatabase> CreateInProcessDatabase(RowSearch search) {
  return std::make_unique<InProcessDatabase>(search);
}

}  // namespace vorbaxen::bench
