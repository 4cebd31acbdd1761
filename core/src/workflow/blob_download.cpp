#include "workflow/blob_download.h"

#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "store/blob_stream.h"
#include "store/layout.h"
#include "store/names.h"
#include "store/s3_client.h"
#include "workflow/object_keys.h"
#include "workflow/working_area.h"

namespace varnholt::workflow {

namespace fs = std::filesystem;

namespace {

// The folders of `dir` (itself and its parents) that do not exist yet, outermost first.
std::vector<fs::path> missing_folders(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path()) {
            break;
        }
    }
    return missing;
}

// The blob's bytes as they arrive: opened, hashed, and (with a delivery) written to a new
// temporary file. A local failure does not stop the transfer: the rest is still opened, so a
// damaged blob is told as such whatever happened on the disk.
class OpeningSink final : public store::BodySink {
  public:
    OpeningSink(const store::WorkspaceKey& key, const BlobDelivery* delivery)
        : m_key(key), m_delivery(delivery), m_opener(key) {}

    ~OpeningSink() override { remove_made_folders(); }

    bool begin(std::optional<std::uint64_t> length) override {
        if (cap() && length && *length > *cap()) {
            m_too_large = *length;
            return false;
        }
        // A new attempt starts from nothing: what an earlier one wrote goes.
        m_opener = store::BlobOpener(m_key);
        m_opening_error.reset();
        m_content = store::Sha256();
        m_seen = 0;
        m_head.clear();
        m_file.reset();
        remove_made_folders();
        m_linked.reset();
        m_local.clear();
        return true;
    }

    bool write(std::string_view bytes) override {
        m_seen += bytes.size();
        if (cap() && m_seen > *cap()) {
            m_too_large = m_seen;
            return false;
        }
        if (m_head.size() < store::kBlobHeaderBytes) {
            m_head.append(bytes.substr(0, store::kBlobHeaderBytes - m_head.size()));
        }
        m_plain.resize(bytes.size());
        auto n = m_opener.open(bytes, m_plain.data());
        if (!n) {
            m_opening_error = n.error(); // nothing after this would open either
            return false;
        }
        const std::string_view plain(m_plain.data(), *n);
        m_content.update(plain);
        if (m_delivery != nullptr && !plain.empty() && !m_local) {
            if (ready_file()) {
                if (auto written = m_file->write(plain); !written) {
                    m_local = written.error();
                }
            }
        }
        return true;
    }

    std::string failure() const override {
        if (m_opening_error) {
            return m_opening_error->display();
        }
        return "blob exceeds size cap";
    }

    // After the get: the outcome, in the order fetching whole would give it.
    std::expected<void, DeliveryFailure> finish(const store::FileEntry* entry,
                                                std::expected<void, store::S3Error> fetched) {
        if (m_too_large) {
            return fail(DeliveryFailure::Kind::TooLarge, store::AppError::other({}));
        }
        if (m_opening_error) {
            return fail(DeliveryFailure::Kind::Opening, *m_opening_error);
        }
        if (!fetched) {
            return fail(DeliveryFailure::Kind::Storage, std::move(fetched.error()));
        }
        if (auto opened = m_opener.finish(); !opened) {
            return fail(DeliveryFailure::Kind::Opening, std::move(opened.error()));
        }
        if (entry != nullptr) {
            if (auto checked = check_content_checksum(m_content.hex(), *entry); !checked) {
                return fail(DeliveryFailure::Kind::Checksum, std::move(checked.error()));
            }
        }
        if (m_delivery == nullptr) {
            return {};
        }
        // An empty content wrote nothing yet.
        if (!m_local && !m_file) {
            ready_file();
        }
        if (!m_local) {
            if (auto committed = m_file->commit(m_delivery->existing); !committed) {
                m_local = committed.error();
            }
        }
        m_file.reset();
        if (m_linked) {
            return fail(DeliveryFailure::Kind::Local,
                        store::AppError::other(
                            fmt::format(fmt::runtime(kLinkedFolderText), path_text(*m_linked))));
        }
        if (m_local) {
            return fail(DeliveryFailure::Kind::Local,
                        store::AppError(store::IoError{m_local.message()}));
        }
        // The folders hold the delivered file now.
        m_made.clear();
        m_first_made = 0;
        return {};
    }

    std::string checksum() const { return m_content.hex(); }
    // The blob's first kBlobHeaderBytes (fewer when it is shorter), as the last attempt read them.
    const std::string& head() const { return m_head; }

    // The folder the file goes into, made as the delivery says.
    bool ready_folder() {
        if (!m_chain.empty()) {
            return true;
        }
        std::expected<util::Folder, std::error_code> root =
            std::unexpected(std::error_code(EBADF, std::generic_category()));
        if (m_delivery->base != nullptr) {
            root = m_delivery->base->duplicate();
        } else {
            m_made = missing_folders(m_delivery->folder);
            if (auto made = util::create_private_folders(m_delivery->folder); !made) {
                m_local = made.error();
                return false;
            }
            root = util::Folder::open(m_delivery->folder);
        }
        if (!root) {
            m_local = root.error();
            return false;
        }
        m_chain.push_back(std::move(*root));
        m_chain_names.emplace_back();
        for (const fs::path& part : m_delivery->inner) {
            bool made = false;
            auto next = m_chain.back().child(part.native(), true, &made);
            if (!next) {
                if (next.error() == std::errc::too_many_symbolic_link_levels) {
                    m_linked = m_chain.back().path() / part;
                }
                m_local = next.error();
                return false;
            }
            if (made && m_first_made == 0) {
                m_first_made = m_chain.size();
            }
            m_chain.push_back(std::move(*next));
            m_chain_names.push_back(part.native());
        }
        return true;
    }

  private:
    const std::optional<std::uint64_t>& cap() const {
        static const std::optional<std::uint64_t> kNone;
        return m_delivery != nullptr ? m_delivery->blob_cap : kNone;
    }

    bool ready_file() {
        if (m_file) {
            return true;
        }
        if (!ready_folder()) {
            return false;
        }
        auto created = util::NewFile::create(m_chain.back(), m_delivery->name,
                                             util::FileMode{kPrivateFileMode});
        if (!created) {
            m_local = created.error();
            return false;
        }
        m_file.emplace(std::move(*created));
        return true;
    }

    std::unexpected<DeliveryFailure> fail(DeliveryFailure::Kind kind, store::AppError error) {
        m_file.reset(); // removes the temporary file
        remove_made_folders();
        DeliveryFailure f;
        f.kind = kind;
        f.error = std::move(error);
        f.blob_size = m_too_large.value_or(0);
        f.local = m_local;
        return std::unexpected(std::move(f));
    }

    // Only folders this delivery made, innermost first, and only while empty.
    void remove_made_folders() {
        for (std::size_t i = m_chain.size(); m_first_made != 0 && i-- > m_first_made;) {
            m_chain[i - 1].remove_empty_child(m_chain_names[i]);
        }
        m_first_made = 0;
        m_chain.clear();
        m_chain_names.clear();
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
            ::rmdir(it->c_str());
        }
        m_made.clear();
    }

    const store::WorkspaceKey& m_key;
    const BlobDelivery* m_delivery;
    store::BlobOpener m_opener;
    std::optional<store::CryptoError> m_opening_error;
    std::optional<std::uint64_t> m_too_large;
    store::Sha256 m_content;
    std::uint64_t m_seen = 0;
    std::vector<char> m_plain;
    std::string m_head;
    std::optional<util::NewFile> m_file;
    std::vector<fs::path> m_made;
    // The open folders from the delivery's root down to the file's, with their names; from
    // m_first_made on (when not 0) this delivery made them.
    std::vector<util::Folder> m_chain;
    std::vector<std::string> m_chain_names;
    std::size_t m_first_made = 0;
    std::optional<fs::path> m_linked;
    std::error_code m_local;
};

} // namespace

std::string DeliveryFailure::detail() const {
    if (const auto* s3 = std::get_if<store::S3Error>(&error.value)) {
        return s3->display();
    }
    if (const auto* crypto = std::get_if<store::CryptoError>(&error.value)) {
        return crypto->display();
    }
    return error.display();
}

std::expected<void, DeliveryFailure> deliver_blob(const session::Connection& connection,
                                                  const std::string& file_id,
                                                  const store::FileEntry& entry,
                                                  const BlobDelivery& delivery, bool* from_kept) {
    // A blob longer than the entry's content can seal to is not that content: it is not read
    // past that length.
    const auto deliver_from = [&](const std::string& object_key) {
        OpeningSink sink(connection.key(), &delivery);
        auto fetched =
            store::get_object(connection.client(), object_key, sink,
                              store::sealed_blob_size(entry.size), delivery.max_attempts);
        return sink.finish(&entry, std::move(fetched));
    };
    auto delivered = deliver_from(store::blob_object_key(file_id));
    if (delivered || delivered.error().kind == DeliveryFailure::Kind::Local) {
        return delivered;
    }
    // A check-in that died between putting its blob in place and saving the manifest left the
    // listed content only in the blob it had kept aside; so does one whose copy back failed, and
    // one whose save is in doubt may have the listed content only in its staged object.
    auto staged =
        store::list_object_keys(connection.client(), store::staging_object_key(file_id, ""));
    if (!staged) {
        return delivered;
    }
    for (const store::ListedObject& object : *staged) {
        if (store::staged_file_id(object.key) != file_id) {
            continue;
        }
        auto kept = deliver_from(object.key);
        if (kept && from_kept != nullptr) {
            *from_kept = true;
        }
        if (kept || kept.error().kind == DeliveryFailure::Kind::Local) {
            return kept;
        }
    }
    return delivered;
}

bool blob_holds(const store::S3Client& client, const store::WorkspaceKey& key,
                const std::string& object_key, std::uint64_t size, const std::string& checksum,
                std::string* etag, std::string* head) {
    OpeningSink sink(key, nullptr);
    auto fetched =
        store::get_object(client, object_key, sink, store::sealed_blob_size(size), 1, etag);
    const bool holds =
        sink.finish(nullptr, std::move(fetched)).has_value() && sink.checksum() == checksum;
    if (holds && head != nullptr) {
        *head = sink.head();
    }
    return holds;
}

} // namespace varnholt::workflow
