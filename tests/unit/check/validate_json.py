#!/usr/bin/env python3
"""Validates the JSON of `quorvan-setup check --json` (in the file named by the second argument)
against the schema and prints "valid" and then one line per device:
"<name> <ok> <last step> <scans> <weights>"; exits 1 with the reason if the
document does not match the schema."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
document = json.load(open(sys.argv[2], encoding="utf-8"))
try:
    jsonschema.validate(document, schema)
except jsonschema.ValidationError as error:
    print("invalid:", error.message)
    sys.exit(1)
print("valid")
for device in document["devices"]:
    last = device["steps"][-1]["step"] if device["steps"] else "-"
    print(device["name"], str(device["ok"]).lower(), last, device["scans"], device["weights"])
