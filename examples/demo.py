"""A short look at kestrum: compile a schema once, check objects and a JSON document,
read the errors."""

from typing import Literal, NotRequired, TypedDict

from kestrum import ValidationError, Validator


class Address(TypedDict):
    city: str
    zip: str


class User(TypedDict):
    id: int
    name: str
    role: Literal["admin", "member"]
    tags: list[str]
    address: Address
    email: NotRequired[str | None]


users = Validator(list[User])
print("schema:", users)

good = [{"id": 1, "name": "Ada", "role": "admin", "tags": ["x"], "address": {"city": "Paris", "zip": "75001"}}]
print("valid:", users.is_valid(good))

bad = [
    {"id": "2", "name": "Bob", "role": "owner", "tags": ["y", 3], "address": {"city": "Oslo"}},
]
try:
    users.validate(bad)
except ValidationError as error:
    print(error)
    print("first error:", error.errors[0])

document = b'[{"id": 3, "name": "Cy", "role": "member", "tags": [], "address": {"city": "Rome", "zip": "00100"}}]'
print("JSON valid:", users.is_valid_json(document))
print("loaded:", users.load(document))
try:
    users.validate_json(b'[{"id": 3, "name": "Cy",, }]')
except ValidationError as error:
    print(error)
