// The tables that say which streams a multiplex holds: program association, program map and program stream map
// (ISO/IEC 13818-1 2.4.4, 2.5.4). A table must fit one packet; a section whose CRC_32 fails is taken only where one
// flipped bit or a damaged section_length explains the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/systems/syntax/codes.h"
#include "primitives/bitstream/byte_order.h"

namespace kvx::systems {

struct Descriptor {
    uint8_t tag = 0;
    std::vector<uint8_t> body;
    bool operator==(const Descriptor&) const = default;
};

struct ProgramMapEntry {
    StreamType stream_type = StreamType::kNone;
    int id = 0;  ///< A PID, or in a program stream a stream id
    std::vector<Descriptor> descriptors;
    bool operator==(const ProgramMapEntry&) const = default;
};

struct ProgramMap {
    int program_number = 0;
    int version = 0;
    int pcr_pid = pid::kNull;
    std::vector<Descriptor> descriptors;
    std::vector<ProgramMapEntry> entries;
    /// Each listing of a PID that a later listing of the same PID replaced in `entries`, as it was listed.
    std::vector<ProgramMapEntry> relisted;
    bool operator==(const ProgramMap&) const = default;
};

struct ProgramAssociation {
    struct Program {
        int number = 0;
        int map_pid = 0;
        bool operator==(const Program&) const = default;
    };

    int transport_stream_id = 0;
    int version = 0;
    std::vector<Program> programs;  ///< Without the entry of the network PID
    bool operator==(const ProgramAssociation&) const = default;
};

/// Both take the payload of a transport packet that starts a section.
std::optional<ProgramAssociation> parse_program_association(ByteSpan payload);
std::optional<ProgramMap> parse_program_map(ByteSpan payload);

/// Takes the whole packet, from its start code on.
std::optional<ProgramMap> parse_program_stream_map(ByteSpan packet);

}  // namespace kvx::systems
