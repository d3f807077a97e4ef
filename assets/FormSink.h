#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/ContentDecoder.h"
#include "assets/DownloadJob.h"
#include "assets/FileSink.h"
#include "assets/HashPool.h"
#include "assets/MappedFile.h"
#include "assets/Sha256.h"
#include "assets/TransferSink.h"

// A package file fetched in the cheapest form the device can use: a patch from an older file it
// holds, the compressed file, or the plain one, in that order. The transfer itself goes through a
// FileSink (kept for a resume, checked against the form's signed hash); the same bytes are decoded as
// they arrive into the file's temporary name, bounded by the content size and checked against the
// content hash before the rename. A form whose bytes cannot give the file is dropped for the next.
class FormSink : public TransferSink {
 public:
  FormSink(ManifestFile file, std::vector<DownloadForm> forms, std::filesystem::path temp, std::filesystem::path target);
  ~FormSink() override;

  bool Open(std::uint64_t& resumeFrom, std::string& error) override;
  bool AlreadyWhole() const override { return _transfer->AlreadyWhole(); }
  bool BeginBody(std::uint64_t offset, std::string& error) override;
  bool Write(const char* data, std::size_t size, std::string& error) override;
  bool Complete(std::string& error) override;
  void Abandon(bool keepPartial) override;
  bool PartialSpoiled() const override { return _formFault || _transfer->PartialSpoiled(); }
  std::uint64_t Received() const override { return _transfer ? _transfer->Received() : 0; }
  std::uint64_t PlacedSize() const override { return _placedSize; }
  std::int64_t PlacedModifiedTime() const override { return _placedMtime; }
  const DownloadForm* CurrentForm() const override { return &_forms[_current]; }
  bool FallBack(bool triesLeft, std::string& why) override;
  std::filesystem::path DamagedBase() const override { return _damagedBase; }

 private:
  bool Decoded() const { return _forms[_current].kind != DownloadForm::Kind::Plain; }
  // A fresh decoder and an empty output file.
  bool StartDecoding(std::string& error);
  bool Feed(std::string_view bytes, std::string& error);
  void StopDecoding();
  void MapBase();
  // The patch's older file, as mapped, is not the content the patch starts from.
  bool BaseDamaged() const;

  ManifestFile _file;
  std::vector<DownloadForm> _forms;
  std::size_t _current = 0;
  std::filesystem::path _temp;
  std::filesystem::path _target;
  std::unique_ptr<FileSink> _transfer;
  std::unique_ptr<ContentDecoder> _decoder;
  // Read back from the output as it is written, by the transfer thread's hashing workers.
  std::unique_ptr<HashPool::Stream> _contentHash;
  int _out = -1;
  FileSink::Identity _decoded;
  std::uint64_t _fed = 0;
  bool _formFault = false;
  bool _baseFault = false;  // the current form's verified patch rebuilt wrong content: its base is bad
  std::filesystem::path _damagedBase;
  std::string _fault;
  MappedFile _base;
  std::uint64_t _placedSize = 0;
  std::int64_t _placedMtime = -1;
};
