"""One module per scenario, each with run(fleet, report)."""

from . import (discovery, idle, monitor, rotation, storm, sweep,  # noqa
               wsd_off)

BY_NAME = {
    "discovery": discovery.run,
    "sweep": sweep.run,
    "rotation": rotation.run,
    "wsd-off": wsd_off.run,
    "monitor": monitor.run,
    "storm": storm.run,
    "idle": idle.run,
}
