// What a stored database (store/stored_db.h) keeps of its file; shared by its loads, saves and
// exports alone.
#ifndef TABSTORE_STORE_STORED_DB_SOURCE_H_
#define TABSTORE_STORE_STORED_DB_SOURCE_H_

#include <cstdint>

#include "store/db_file.h"
#include "store/file_stamp.h"
#include "store/platform.h"
#include "store/stored_db.h"

// The database file, and the image of it that rows still held as bytes point into, kept only while
// some do, and then only the pages that hold rows.
struct StoredDb::Source {
  DbFile file;  // place, lock (held from load() or loadForChange() until the object goes away)
  platform::Pages image;
  uint64_t size = 0;
  bool canonical = false;    // the image is exactly what saving the database unchanged writes
  bool headersKept = false;  // the image still holds the table headers between the rows
  // The file, whose exclusive lock this object holds, still holds the image's bytes.
  bool fileHoldsImage = false;
  bool keepsFile = false;  // filled by recoverDatabase(): no save writes the file
};

// What a database kept between calls knows of its file: its stamp, and the rows appended to the
// last table in place after the image, which the file holds, with the bytes of their records.
struct StoredDb::Kept {
  FileStamp stamp;
  uint32_t rows = 0;
  uint64_t bytes = 0;
};

#endif  // TABSTORE_STORE_STORED_DB_SOURCE_H_
