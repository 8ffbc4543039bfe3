#include "infra/infra_factory.h"

#include "helpers/helpers_model.h"
#include "infra/infra_model.h"

namespace penlow {

InfraModel* makeInfra(const std::optional<QString>& helperPath, Clock& clock, HelpersModel& helpers,
                      QObject* parent) {
    std::optional<InfraRunner> runner;
    if (helperPath)
        runner = InfraCLI::runner(*helperPath, clock);
    auto* model = new InfraModel(std::move(runner), clock, parent);
    // Without this, a first launch would show "not installed" until the next.
    QObject::connect(&helpers, &HelpersModel::installed, model, [model] {
        model->rebindHelpers();
        model->refresh(false);
    });
    return model;
}

} // namespace penlow
