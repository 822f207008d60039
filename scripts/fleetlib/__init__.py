"""scripts/fleet: a fleet of printers on one machine (see main.py)."""
