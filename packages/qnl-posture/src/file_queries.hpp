#pragma once
// The file rows of the hostinfo source: file information (a path or a pattern), file contents,
// both from one read, and one key of a configuration file. Each answers what the host has; only
// a bad pattern in a file-information query fails.

#include <expected>
#include <memory>

#include "qnl_hostinfo/file_digests.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/answer.hpp"
#include "qnl_posture/query_error.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture::detail {

qnl_runtime::Task<std::expected<HostData, HostQueryError>> file_info_query(
    std::shared_ptr<qnl_platform::Machine> machine, SecurityQuery::FileInfo q,
    std::shared_ptr<const qnl_hostinfo::StreamDigests> digests);
qnl_runtime::Task<HostData> file_contents_query(std::shared_ptr<qnl_platform::Machine> machine,
                                                SecurityQuery::FileContents q,
                                                std::shared_ptr<const qnl_hostinfo::StreamDigests> digests);
qnl_runtime::Task<HostData> file_info_and_contents_query(std::shared_ptr<qnl_platform::Machine> machine,
                                                         SecurityQuery::FileInfoAndContents q,
                                                         std::shared_ptr<const qnl_hostinfo::StreamDigests> digests);
qnl_runtime::Task<HostData> conf_query(std::shared_ptr<qnl_platform::Machine> machine, SecurityQuery::ConfQuery q);

}  // namespace qnl_posture::detail
