// Opens a database from arbitrary bytes, reads every record, dumps the
// records and the statistics, looks one record up by its index fields and
// closes the database (which writes changed parts back into the buffer).
// Nothing here may crash, leak or report a broken invariant.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <vector>

#include "db/dbaccess.h"
#include "membuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemBuf buf(data, size);
  std::iostream strm(&buf);
  DBHeader hdr;
  {
    DBAccess db;
    if (db.Init(&hdr, &strm, false)) {
      std::vector<DBRecord> batch(64);
      long seen = 0;
      for (int n; (n = db.GetRecords(batch.data(), 64, static_cast<int>(seen))) > 0;) seen += n;
      db.TotalRecords();
      std::ostringstream os;
      db.Write(&os);
      db.PrintStats(&os);
      if (seen > 0 && db.GetRecords(batch.data(), 1, 0) == 1) {
        DBRecord key = batch[0];
        DBIndexFilter f(key);
        int cursor = 0;
        while (db.FindRecords(f, batch.data() + 1, 8, &cursor) > 0) {
        }
        db.DeleteRecord(key);
        db.AddRecord(key);
      }
      db.Close();
    }
  }
  return 0;
}
