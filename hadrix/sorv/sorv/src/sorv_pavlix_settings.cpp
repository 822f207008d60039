// PavlixSettings: forwards to the Pavlix back end and combines its answers.
#include "sorv_pavlix_settings.h"

namespace varn::hadrix::sorv {

using com_varn::si::hadrix::util::IRemMediator;

PavlixSettings::PavlixSettings()
    : mediator_(IRemMediator::createInstance()),
      backend_(mediator_->getPavlixBackend()) {}

PavlixSettings::~PavlixSettings() = default;

std::int64_t PavlixSettings::pavlixForwardedCall(std::int64_t pages) {
  return backend_->pavlixForwardedCall(pages);
}

std::string PavlixSettings::getFormattedText() {
  std::string text = backend_->isFirstFlagSet()
                         ? backend_->getFormatIfFirstFlagSet()
                         : backend_->getFormatIfFirstFlagClear();
  const std::string argument = backend_->getFormatArgument();
  // A plain text substitution: the format is never used as a printf format.
  const std::string::size_type placeholder = text.find("%s");
  if (placeholder != std::string::npos) text.replace(placeholder, 2, argument);
  return text;
}

bool PavlixSettings::areBothFlagsSet() {
  return backend_->isFirstFlagSet() && backend_->isSecondFlagSet();
}

}  // namespace varn::hadrix::sorv
