#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "assets/ContentDecoder.h"
#include "assets/DecoderMemory.h"

// Rebuilds content from a BinaryDiff patch and the older file, as the patch arrives. The control and
// extra streams are held compressed (they are small) until the difference stream starts; from then on
// content comes out as difference bytes arrive. Every position, length and move is checked against
// the older file and the content size, so a hostile patch fails instead of reading or writing astray.
//
// Content is assembled in one output buffer and handed on in whole pieces: difference bytes are
// decoded straight into it and the older file's bytes added in place; with the counts and literals
// apart, the older file's bytes are laid into it first and each record adds its literals; extra bytes
// are decoded into it.
class BinaryPatcher : public ContentDecoder {
 public:
  // The older file stays owned by the caller and must outlive the patcher.
  BinaryPatcher(std::uint64_t contentSize, Sink sink, std::string_view older);
  ~BinaryPatcher() override;

  void Feed(std::string_view bytes) override;
  void Finish() override;

 private:
  class FrameReader;
  void TakeHeader();
  void StartStreams();
  // The difference stream as it arrives: raw bytes go straight into the output, run-coded records
  // (or, with runs apart, the literal bytes) through a small buffer.
  void FeedRaw(std::string_view bytes);
  void FeedRecords(std::string_view bytes);
  void ExpandDifference(std::string_view bytes);
  // Runs apart: the records come from the held counts stream, their literals as they arrive.
  void TakeLiterals(std::string_view bytes);
  void WholeRecords(std::string_view& bytes);
  // Applies records up to the next one that waits for literal bytes.
  void Pump();
  // Room for `want` more difference bytes of the current control entry; 0 when no entry wants any.
  std::size_t DiffRoom(std::uint64_t want);
  void TookDiff(std::size_t n);
  void CopyOld(std::uint64_t count);
  void AddLiterals(std::string_view bytes);
  // Runs the control entries that need no more difference bytes.
  void Advance();
  bool NextEntry();
  void CopyExtra(std::uint64_t count);
  void Flush();
  std::uint64_t Left() const { return ContentSize() - Produced() - _fill; }

  std::string_view _older;
  std::string _head;  // the header, then the control and extra frames
  std::size_t _headerSize = 0;
  std::uint64_t _controlSize = 0;
  std::uint64_t _extraSize = 0;
  std::uint64_t _countsSize = 0;
  bool _headerRead = false;
  bool _runCoded = false;
  bool _runsApart = false;
  bool _compact = false;    // runs apart, in the compact container
  DecoderMemory::ZstdContext _zstd;  // shared by the frames decoded whole; outlives them
  std::unique_ptr<FrameReader> _control;
  std::unique_ptr<FrameReader> _extra;
  std::unique_ptr<FrameReader> _counts;
  std::unique_ptr<FrameReader> _difference;  // fed from the network, not from _head
  bool _haveEntry = false;
  std::uint64_t _diffLeft = 0;
  std::uint64_t _extraLeft = 0;
  std::int64_t _seek = 0;
  std::int64_t _oldPos = 0;
  DecoderMemory::Buffer _out;
  std::size_t _outSize = 0;
  std::size_t _fill = 0;
  // The current entry's older bytes are already in the output from _fill up to here. Never past the
  // entry's end, so that the next entry starts at or past it; reset when the buffer is handed on.
  std::size_t _laidEnd = 0;
  DecoderMemory::Buffer _records;  // run-coded difference records as they decode
  enum class RunState { Zeros, Literals, LiteralBytes };
  RunState _runState = RunState::Zeros;
  std::uint64_t _varint = 0;
  int _varintShift = 0;
  std::uint64_t _literalsLeft = 0;
};
