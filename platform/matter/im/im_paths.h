/**
 * @file im_paths.h
 * Paths of the interaction model: attribute and event paths (which may leave
 * parts out as wildcards), concrete paths, command paths, and their TLV forms
 * (AttributePathIB, EventPathIB, CommandPathIB, ClusterPathIB).
 */
#pragma once

#include <stdint.h>

#include "support/chip_error.h"
#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"

namespace chip::app {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using EventId = uint32_t;
using CommandId = uint32_t;

struct AttributePathParams {
    bool hasEndpoint = false, hasCluster = false, hasAttribute = false, hasListIndex = false;
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
    AttributeId attribute = 0;
    uint16_t listIndex = 0;
    bool IsWildcard() const { return !hasEndpoint || !hasCluster || !hasAttribute; }
};

struct ConcreteAttributePath {
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
    AttributeId attribute = 0;
};

struct EventPathParams {
    bool hasEndpoint = false, hasCluster = false, hasEvent = false;
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
    EventId event = 0;
    bool isUrgent = false;
};

struct ConcreteEventPath {
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
    EventId event = 0;
};

struct CommandPath {
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
    CommandId command = 0;
};

struct ClusterPath {
    bool hasEndpoint = false, hasCluster = false;
    EndpointId endpoint = 0;
    ClusterId cluster = 0;
};

/* Decoders take the reader on the path's container and leave it after it. A node
 * field that is present must name this node (`localNode`, 0 to accept any). */
CHIP_ERROR DecodeAttributePath(TLV::TLVReader& reader, AttributePathParams& path);
CHIP_ERROR DecodeEventPath(TLV::TLVReader& reader, EventPathParams& path);
CHIP_ERROR DecodeCommandPath(TLV::TLVReader& reader, CommandPath& path);
CHIP_ERROR DecodeClusterPath(TLV::TLVReader& reader, ClusterPath& path);

CHIP_ERROR EncodeAttributePath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteAttributePath& path);
CHIP_ERROR EncodeEventPath(TLV::TLVWriter& writer, TLV::Tag tag, const ConcreteEventPath& path);
CHIP_ERROR EncodeCommandPath(TLV::TLVWriter& writer, TLV::Tag tag, const CommandPath& path);

}  // namespace chip::app
