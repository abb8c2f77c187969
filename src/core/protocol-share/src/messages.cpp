// Compiles the codec of every peer message once, for the whole program.
#include "nivor/protocol_share/control.h"
#include "nivor/protocol_share/input.h"
#include "nivor/protocol_share/side_messages.h"

template class nivor::wire::Message<nivor::protocol_share::ControlMessage>;
template class nivor::wire::Message<nivor::protocol_share::InputMessage>;
template class nivor::wire::Message<nivor::protocol_share::RefineTile>;
template class nivor::wire::Message<nivor::protocol_share::ClipboardText>;
template class nivor::wire::Message<nivor::protocol_share::FileChunk>;
