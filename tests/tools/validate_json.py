"""Validates JSON documents against a JSON Schema of draft 2020-12, the
draft every schema of docs/schemas/ is written in.

usage: validate_json.py SCHEMA DOCUMENT...
Exit 0 when every document is valid, 1 with the first error of each
invalid one (or when the schema is of another draft), 77 when the
jsonschema module is not installed.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: the python3 jsonschema module is not installed")
    sys.exit(77)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    draft = "https://json-schema.org/draft/2020-12/schema"
    if schema.get("$schema") != draft:
        print("%s: written for %s, not %s" % (sys.argv[1], schema.get("$schema"), draft))
        return 1
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for error in validator.iter_errors(document):
            print("%s: %s at %s" % (path, error.message, list(error.absolute_path)))
            failed = True
            break
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
