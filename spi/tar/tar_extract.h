// Extracting one member from a tar stream, and a plain tar's member from
// its file.
#pragma once

#include <cstdint>
#include <string>

#include "spi/common/spi_entry.h"
#include "spi/common/spi_sink.h"
#include "spi/tar/inflater.h"
#include "spi/tar/tar_format.h"

namespace axaltar {

// Opens the sink for member e: under its name, with its time, and its size
// as `kind` says (the size the data is known to hold, or the most it may
// come to).
int OpenSink(spi::MemberSink &sink, const Entry &e, spi::SizeIs kind);

// Writes the data of member e, whose headers were just read, giving the
// CRC-32 of its stored bytes; the caller commits the sink once the bytes
// are known to be good. The sink is opened only once the stored size is one
// the data can hold (at most maxSize bytes). A sparse file's holes come as
// zeros, and count for the progress as its data does.
int ExtractData(ByteStream &s, spi::MemberSink &sink, const spi::Progress &progress,
                uint64_t maxSize, const Entry &e, uint32_t *crc);

// Reads the member whose first header is at the stream's position and
// writes its data (see ExtractData), under the name `as` when given (a
// hard link's, whose data this member holds).
int ExtractHere(ByteStream &s, spi::MemberSink &sink, const spi::Progress &progress,
                uint64_t maxSize, Entry *e, uint32_t *crc, const std::string *as = nullptr);

// Where the data of the hard link whose header is at linkStart lies: the
// start of the member it names, found by walking the archive's headers from
// its start (the stream is at offset 0). SPI_OUT_OF_ORDER when it names none.
int FindLinkData(ByteStream &s, uint64_t linkStart, uint64_t *dataStart);

// The member of a plain tar whose first header is at target, committed.
int ExtractPlain(spi::Source *src, uint64_t target, spi::MemberSink &sink,
                 const spi::Progress &progress);

}  // namespace axaltar
