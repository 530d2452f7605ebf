/**
 * @file data_model.h
 * What the interaction engine asks of the node's data model: which endpoints,
 * clusters, attributes and commands exist, the privilege each access needs,
 * and the reads, writes and invocations themselves. The generated data model
 * implements it; the engine decides wildcards, access and statuses.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "im/im_paths.h"
#include "im/im_status.h"
#include "support/chip_error.h"
#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"
#include "transport/session_manager.h"

namespace chip::Access {

enum class Privilege : uint8_t { kView = 1, kProxyView = 2, kOperate = 3, kManage = 4, kAdminister = 5 };
enum class AuthMode : uint8_t { kNone = 0, kPase = 1, kCase = 2, kGroup = 3 };

/* Who asks: the session's authentication, its peer node and fabric. */
struct SubjectDescriptor {
    AuthMode authMode = AuthMode::kNone;
    uint64_t subject = 0;  // CASE: the peer's node ID
    FabricIndex fabricIndex = kUndefinedFabricIndex;
};

class AccessControl {
public:
    /* True if `subject` holds at least `privilege` on the endpoint's cluster. */
    virtual bool Check(const SubjectDescriptor& subject, app::EndpointId endpoint, app::ClusterId cluster,
                       Privilege privilege) = 0;

protected:
    ~AccessControl() = default;
};

}  // namespace chip::Access

namespace chip::app {

using Protocols::InteractionModel::Status;

/* Lets a command handler answer with a response command or a status. */
class CommandResponder {
public:
    /* `write` fills the response's fields structure under the tag it is given. */
    virtual CHIP_ERROR AddResponse(CommandId responseId, CHIP_ERROR (*write)(TLV::TLVWriter&, TLV::Tag, void*),
                                   void* context) = 0;
    virtual CHIP_ERROR AddStatus(Status status) = 0;

protected:
    ~CommandResponder() = default;
};

struct RequestContext {
    Access::SubjectDescriptor subject;
    SessionHandle session;
    bool fabricFiltered = true;
    bool timed = false;
};

class DataModelProvider {
public:
    virtual size_t EndpointCount() = 0;
    virtual EndpointId EndpointAt(size_t index) = 0;
    virtual size_t ClusterCount(EndpointId endpoint) = 0;
    virtual ClusterId ClusterAt(EndpointId endpoint, size_t index) = 0;
    virtual size_t AttributeCount(EndpointId endpoint, ClusterId cluster) = 0;
    virtual AttributeId AttributeAt(EndpointId endpoint, ClusterId cluster, size_t index) = 0;
    virtual bool CommandExists(const CommandPath& path) = 0;
    virtual uint32_t DataVersion(EndpointId endpoint, ClusterId cluster) = 0;

    virtual Access::Privilege ReadPrivilege(const ConcreteAttributePath&) { return Access::Privilege::kView; }
    virtual Access::Privilege WritePrivilege(const ConcreteAttributePath&) { return Access::Privilege::kOperate; }
    virtual Access::Privilege InvokePrivilege(const CommandPath&) { return Access::Privilege::kOperate; }
    virtual bool IsWritable(const ConcreteAttributePath& path) = 0;
    virtual bool NeedsTimedWrite(const ConcreteAttributePath&) { return false; }
    virtual bool NeedsTimedInvoke(const CommandPath&) { return false; }

    /* Encodes the value under `tag`, or answers why not (no partial value is left). */
    virtual Status ReadAttribute(const RequestContext& context, const ConcreteAttributePath& path,
                                 TLV::TLVWriter& writer, TLV::Tag tag) = 0;
    virtual Status WriteAttribute(const RequestContext& context, const ConcreteAttributePath& path,
                                  TLV::TLVReader& data) = 0;
    /* Answers through `responder` (a response or a status); if it adds neither, Success is sent. */
    virtual void Invoke(const RequestContext& context, const CommandPath& path, TLV::TLVReader& fields,
                        CommandResponder& responder) = 0;

protected:
    ~DataModelProvider() = default;
};

}  // namespace chip::app
