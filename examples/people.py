#!/usr/bin/env python3
"""A Python program that keeps its data in a tabstore database through the tabstore module: it
makes the database if there is none, adds a row, and prints the rows whose city contains "Lon".

    python3 people.py people.db
"""
import sys

import tabstore


def main(path: str) -> None:
    with tabstore.open(path, create=True) as db:
        if "people" not in (table.name for table in db.tables()):
            db.add_table("people", [("name", str), ("age", float), ("city", str)])
        db.insert("people", ["Grace", 45.5, "London"])  # saved for good when it returns
        for index, (name, age, city) in db.select("people", where=("city", "Lon"), with_index=True):
            print(f"{index}: {name}, {age:g}, {city}")
    print("tabstore", tabstore.__version__)


if __name__ == "__main__":
    try:
        main(sys.argv[1] if len(sys.argv) > 1 else "people.db")
    except tabstore.Error as error:
        sys.exit(f"tabstore: {error} (code {error.code})")
