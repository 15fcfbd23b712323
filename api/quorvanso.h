// libquorvanso: OPOS service objects for Linux point-of-sale applications.
// The whole public interface:
//   api/service_objects.h   create a service object by ProgID
//   api/belva_scanner.h     IBelvaScanner, the scanner's methods
//   api/belva_scale.h       IBelvaScale, the scale's methods
//   api/opos_event_sink.h   IOposEventSink, the events an application receives
//   api/apartment.h         pumping the events on the application's thread
//   core/opos_numbers.h     the OPOS constants (result codes, property indices,
//                           scanner data types, scale units) under their
//                           standard names
#pragma once

#include "api/apartment.h"
#include "api/belva_scale.h"
#include "api/belva_scanner.h"
#include "api/opos_event_sink.h"
#include "api/service_objects.h"
#include "core/opos_numbers.h"
