// The interfaces' destructors, defined here so that their vtables and type
// information live in this library.
#include "util/IIppBackend.h"
#include "util/IPavlixBackend.h"
#include "util/IRemMediator.h"
#include "util/ISnmpBackend.h"
#include "util/IWsdPrintBackend.h"

namespace com_varn::si::hadrix::util {

IRemMediator::~IRemMediator() = default;
ISnmpAlertEntry::~ISnmpAlertEntry() = default;
ISnmpBackend::~ISnmpBackend() = default;
IIppBackend::~IIppBackend() = default;
IPavlixBackend::~IPavlixBackend() = default;
IWsdPrintBackend::~IWsdPrintBackend() = default;

}  // namespace com_varn::si::hadrix::util
