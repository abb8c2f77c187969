/*
 * Instantiates the message codec for Envelope in this translation unit.
 */
#include "nivor/protocol_rendezvous/envelope.h"

template class nivor::wire::Message<nivor::protocol_rendezvous::Envelope>;
