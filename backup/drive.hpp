#pragma once
// Google Drive, API version 3, over HTTPS: an authorised client and the backup's Drive steps.
// Not thread-safe: a DriveService belongs to the thread (the cycle) that made it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "backup/oauth.hpp"
#include "backup/settings.hpp"

namespace hangrix::backup {

inline constexpr const char* DEFAULT_GOOGLE_API_URL = "https://www.googleapis.com";

struct DriveOptions {
    // Base address of the Drive API; empty: the HANGRIX_GOOGLE_API_URL setting, else Google's.
    std::string api_base_url;
    // Shows the consent page; empty: the platform's browser.
    BrowserOpener open_browser;
    // How long an interactive consent may wait for the user.
    std::chrono::seconds consent_timeout{std::chrono::minutes(10)};
    // Size of each part of a resumable upload (a multiple of 256 KiB).
    std::size_t upload_chunk_size = 8 * 1024 * 1024;
};

// The base address the options give. Throws BackupError unless it is https (or loopback).
std::string drive_api_base_url(const DriveOptions& options);

class DriveService {
  public:
    DriveService(Credentials credentials, std::string api_base_url,
                 std::size_t upload_chunk_size = 8 * 1024 * 1024);
    ~DriveService();
    DriveService(DriveService&&) noexcept;
    DriveService& operator=(DriveService&&) noexcept;

    // files.list; an empty order_by is not sent. Answers the JSON body.
    nlohmann::json files_list(const std::string& q, const std::string& fields,
                              const std::string& order_by = "");
    // files.create with metadata only.
    nlohmann::json files_create(const nlohmann::json& metadata, const std::string& fields);
    // files.create with the file's content sent as a resumable upload.
    nlohmann::json files_create_media(const nlohmann::json& metadata,
                                      const std::filesystem::path& media,
                                      const std::string& mime_type, const std::string& fields);
    // files.delete.
    void files_delete(const std::string& file_id);

    const std::string& api_base_url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An authorised Drive client for the data directory: the stored credentials, refreshed when
// expired, or a new interactive consent (which blocks until the user answers or the consent
// times out); new credentials are stored. Throws BackupError with a text for the user (e.g. the
// client file is missing), or std::system_error when the token file cannot be written.
DriveService _get_drive_service(const std::filesystem::path& data_dir,
                                const DriveOptions& options = {});

// The endpoints' "Connect Google Drive": _get_drive_service for its side effects.
void authorize_drive(const std::filesystem::path& data_dir, const DriveOptions& options = {});

std::string _get_or_create_folder(DriveService& service, const std::string& folder_name);
std::string _upload_to_drive(DriveService& service, const std::filesystem::path& archive,
                             const std::string& folder_id);
void _prune_drive_backups(DriveService& service, const std::string& folder_id,
                          std::size_t keep = MAX_BACKUPS);

}  // namespace hangrix::backup
