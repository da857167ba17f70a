"""Stand-in for the Oskel engine: the engine's HTTP contract on real files and a real store."""

__version__ = "0.1.0"
