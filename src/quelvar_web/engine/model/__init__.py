"""The agent's page model (extension module pagemodel)."""
