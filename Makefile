# Thin wrappers over scripts/.
.PHONY: all build run test bench fuzz deps

all: build

deps:
	./scripts/install-deps

build:
	./scripts/build

run: build
	./scripts/run

test: build
	./scripts/test

bench: build
	./scripts/bench

fuzz:
	./scripts/fuzz
