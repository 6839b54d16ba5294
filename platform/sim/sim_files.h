#pragma once
// An in-memory DOS file system: drives with directories, attributes and
// stamps, per-drive current directories, handles and searches.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos.h"

namespace platform::sim {

class SimFiles : public DosFiles {
 public:
  explicit SimFiles(Clock& clock);
  ~SimFiles() override;

  uint16_t Open(std::string_view name, uint8_t mode, uint16_t& handle) override;
  uint16_t Create(std::string_view name, uint8_t attrs, uint16_t& handle) override;
  uint16_t Close(uint16_t handle) override;
  uint16_t Read(uint16_t handle, void* buf, std::size_t count, std::size_t& done) override;
  uint16_t Write(uint16_t handle, const void* buf, std::size_t count, std::size_t& done) override;
  uint16_t Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& pos) override;
  uint16_t Delete(std::string_view name) override;
  uint16_t GetAttr(std::string_view name, uint8_t& attrs) override;
  uint16_t SetAttr(std::string_view name, uint8_t attrs) override;
  uint16_t GetFileStamp(uint16_t handle, uint16_t& date, uint16_t& time) override;
  uint16_t SetFileStamp(uint16_t handle, uint16_t date, uint16_t time) override;
  uint16_t FindFirst(std::string_view pattern, uint8_t attrs) override;
  uint16_t FindNext() override;
  uint8_t GetCurrentDrive() override { return current_drive_; }
  uint16_t SetCurrentDrive(uint8_t drive) override;
  uint16_t GetCurrentDir(uint8_t drive, std::string& dir) override;
  uint16_t ChangeDir(std::string_view dir) override;
  uint16_t MakeDir(std::string_view dir) override;
  uint16_t RemoveDir(std::string_view dir) override;
  uint16_t Rename(std::string_view from, std::string_view to) override;
  uint16_t Duplicate(uint16_t handle, uint16_t& copy) override;
  uint16_t ForceDuplicate(uint16_t handle, uint16_t target) override;
  uint16_t CreateUnique(std::string& dir, uint8_t attrs, uint16_t& handle) override;
  // IOCTL 440Ah: whether the handle's file lies on a network drive.
  bool IsRemoteHandle(uint16_t handle);
  uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;
  uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) override;

  // ---- set-up and inspection for tests ----
  void AddDrive(char letter);
  // A drive that is not ready raises the critical error (int 24h) on every
  // access; a remote one is a network drive to IOCTL 440Ah.
  void SetDriveReady(char letter, bool ready);
  void SetDriveRemote(char letter, bool remote);
  // Creates the file and every missing directory on its way.
  void PutFile(std::string_view path, std::string_view content, uint8_t attrs = attr::kArchive, uint16_t date = 0,
               uint16_t time = 0);
  void PutDir(std::string_view path, uint8_t attrs = attr::kDirectory);
  std::optional<std::string> FileContent(std::string_view path);
  bool Exists(std::string_view path);
  std::size_t OpenHandles() const;
  std::vector<std::string> DirNames(std::string_view dir);  // in directory order

  struct Node;

 private:
  struct Drive;
  struct Handle;
  struct Search;
  struct Where {
    Drive* drive = nullptr;
    std::vector<std::string> parts;  // upper-case 8.3 components from the root
  };

  uint16_t Parse(std::string_view name, Where& where);
  Node* Walk(Drive& d, const std::vector<std::string>& parts, std::size_t count);
  uint16_t Lookup(std::string_view name, Node*& parent, Node*& node, std::string& leaf);
  std::shared_ptr<Node> ChildPtr(Node* parent, const std::string& name);
  void Stamp(Node& n);
  uint16_t CriticalError(char letter);

  Clock& clock_;
  std::map<char, std::unique_ptr<Drive>> drives_;
  uint8_t current_drive_ = 2;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<std::unique_ptr<Search>> searches_;
  uint32_t next_search_id_ = 1;
  std::shared_ptr<Node> console_;  // what a duplicate of a standard handle names
  uint32_t unique_counter_ = 0;
};

}  // namespace platform::sim
