// The type of a file, as far as its name or its first bytes tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvana/media_types.h"

namespace kovix::corvana {

struct ContainerType {
    int type = StreamType::Unknown;
    int subtype = StreamSubType::Unknown;
};

/// Looks at the name's extension, in any case.
ContainerType containerFromExtension(std::u16string_view file_name);

/// The type of an input file by its name: as `containerFromExtension`, and for the names of the kinds of file that are
/// read as a type but never written as it.
ContainerType containerOfInputName(std::u16string_view file_name);

/// The type of an input file by its name and its first bytes: as `containerOfInputName`, but a name of a container that
/// also names an elementary stream (".m4v") is that stream where the bytes open with its start code and not with the
/// container's signature, as a player takes it.
ContainerType containerOfInputFile(std::u16string_view file_name, std::span<const uint8_t> head);

/// The container whose signature the first bytes of a file have; Unknown for none.
ContainerType containerFromContent(std::span<const uint8_t> head);
/// The same for the containers that have a type but that nothing here reads, such as ASF; Unknown for none.
int unreadContainerFromContent(std::span<const uint8_t> head);

/// Where `file`, whole, holds fewer bytes than any file of the container: that it is too short to be one, and where its
/// bytes begin as the container's do, that it is cut; empty otherwise.
std::string shortOfContainer(int container_type, std::span<const uint8_t> file);

/// How many bytes may stand in front of the first packets of a transport stream that is read.
size_t mostBytesBeforeTransportPackets();

/// The offset of the first of three transport packets in a row, of 188 bytes or of 192 with a time code before each;
/// none where the bytes hold no such run.
std::optional<size_t> transportPacketsOffset(std::span<const uint8_t> head);

/// The first extension of a type, such as ".MP4"; empty for a type without one.
std::u16string_view extensionOf(ContainerType container);

/// Whether a file of the type may bear the name: its extension, in any case, names the type, names nothing that is
/// written here, or names a container whose files players also take for a stream of the type (MPEG video named .mpg).
bool nameFitsType(std::u16string_view file_name, int type);

/// The extension that a file of the type should bear, in lower case as a message names it: its own, such as ".mp4",
/// else that of a container whose name a player also takes for it; empty for none.
std::string fittingExtensionOf(ContainerType container);

}  // namespace kovix::corvana
