/*
 * Turns the items of an opened archive into member records, skipping folders and names that do not
 * split. The kept archive serves under its lock; while that one is busy, the call opens an archive
 * of its own instead.
 */
#include "spi/sevenz/sz_list.h"

#include "spi/common/spi_bytes.h"
#include "spi/common/spi_entry.h"
#include "spi/sevenz/sz_archive.h"
#include "spi/sevenz/sz_names.h"

namespace axal7z {

int List(const char *path, std::vector<spi::Member> *out) {
  KeptArchive &kept = Kept();
  spi::Locked hold(kept.lock);
  Archive own;
  const bool nested = kept.busy > 0;
  int rc = nested ? own.Open(path) : kept.Reach(path);
  if (rc != spi::SPI_ALL_RIGHT) return rc;
  Archive &a = nested ? own : kept.archive;
  out->reserve(a.Count());
  for (uint32_t i = 0; i < a.Count(); ++i) {
    Item item;
    if (!a.Get(i, &item)) {
      if (!nested) kept.Close();
      return spi::SPI_OUT_OF_ORDER;
    }
    if (item.dir) continue;
    spi::Member m;
    m.stored = StoredName(item.path, a.Path(), &m.utf8);
    if (!spi::SplitMemberPath(m.stored, &m.path, &m.name)) continue;
    m.method = item.encrypted ? item.method + "+" : item.method;
    // This is the handler's index, not the place in out: a folder at 0 and a file at 1 give the
    // file position 1.
    m.position = i;
    m.filesize = spi::Clamp32(item.size);
    m.compsize = spi::Clamp32(item.packSize);
    m.timestamp = item.timed ? spi::ClampTime(item.mtime) : 0;
    m.crc = item.crcKnown ? item.crc : 0;
    out->push_back(std::move(m));
  }
  return spi::SPI_ALL_RIGHT;
}

}  // namespace axal7z
