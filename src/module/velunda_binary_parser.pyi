from collections.abc import Iterable, Sequence
from typing import Any, Literal, Protocol, final, overload

__all__ = ["BinaryParser"]

class _ArrowArrayExport(Protocol):
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

class _ArrowStreamExport(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

@final
class DecodedColumn:
    """What parse_arrow returns for an array: struct<json: large_string, error: string,
    error_offset: int64, error_path: string>, one row per input row, exported through the Arrow
    PyCapsule interface (pyarrow.array(result), polars.Series(result), DuckDB). Not importable:
    made only by parse_arrow."""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __len__(self) -> int: ...
    @property
    def schema(self) -> TableSchema: ...

@final
class DecodedChunkedColumn:
    """What parse_arrow returns for a stream (a chunked column): one struct chunk per input chunk
    (pyarrow.chunked_array(result), polars.Series(result), DuckDB); pyarrow.array(result) reads
    one of a single chunk. Not importable."""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __len__(self) -> int: ...
    @property
    def schema(self) -> TableSchema: ...

@final
class DecodedTable:
    """What parse_table returns: a stream of typed record batches, one per decoded chunk, read by
    pyarrow.table(result), polars.DataFrame(result) or DuckDB. Not importable."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self) -> object: ...
    def __len__(self) -> int: ...
    @property
    def schema(self) -> TableSchema: ...

@final
class DecodedTableStream:
    """What parse_table returns for a stream (a RecordBatchReader, a table, a chunked array): a
    stream of typed record batches decoded as it is read, a window of the input at a time, so
    memory never holds the whole input. Read once: pyarrow.RecordBatchReader.from_stream(result),
    pyarrow.table(result), polars.DataFrame(result). Not importable."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self) -> object: ...
    @property
    def schema(self) -> TableSchema: ...

@final
class TableSchema:
    """What arrow_schema returns: the schema of a layout's typed table (pyarrow.schema(result))."""

    def __arrow_c_schema__(self) -> object: ...

@final
class BinaryParser:
    def __init__(self) -> None: ...
    def parse(self, kind: str, version: int, b64_data: str) -> str:
        """Decodes one base64 payload of `kind` and `version` into its JSON text.

        Raises ValueError (with the attributes kind, version, offset and path) when the kind is
        unknown or the payload cannot be decoded, TypeError for arguments of the wrong type."""
        ...
    @overload
    def parse_many(
        self,
        kind: str,
        version: int | Sequence[int],
        texts: Iterable[str],
        *,
        errors: Literal["raise"] = "raise",
        threads: int | None = None,
        strict: bool = False,
    ) -> list[str]:
        """Decodes every text as parse does, on `threads` worker threads (default: every usable
        core). The first failing row raises parse's ValueError, with one more attribute, index.
        A sequence of versions gives each text its own. strict=True fails a record followed by
        any byte (TrailingBytes)."""
        ...
    @overload
    def parse_many(
        self,
        kind: str,
        version: int | Sequence[int],
        texts: Iterable[str],
        *,
        errors: Literal["null"],
        threads: int | None = None,
        strict: bool = False,
    ) -> list[str | None]:
        """Decodes every text as parse does; a failing row gives None."""
        ...
    @overload
    def parse_arrow(
        self,
        kind: str,
        version: int | str | _ArrowArrayExport | _ArrowStreamExport,
        column: _ArrowArrayExport,
        *,
        threads: int | None = None,
        strict: bool = False,
        payload: str | None = None,
    ) -> DecodedColumn:
        """Decodes an Arrow payload column (base64 text, or binary: the payloads' bytes), or a
        table's column named by payload, on worker threads into struct<json, error,
        error_offset, error_path>: json is parse's text (null where the row failed or was null),
        the rest what parse's exception says (null otherwise). The version is one for every row,
        or each row's own: the name of an integer field of the table, or integers beside it."""
        ...
    @overload
    def parse_arrow(
        self,
        kind: str,
        version: int | str | _ArrowArrayExport | _ArrowStreamExport,
        column: _ArrowStreamExport,
        *,
        threads: int | None = None,
        strict: bool = False,
        payload: str | None = None,
    ) -> DecodedChunkedColumn: ...
    @overload
    def parse_table(
        self,
        kind: str,
        version: int | str | _ArrowArrayExport | _ArrowStreamExport,
        column: _ArrowArrayExport,
        *,
        threads: int | None = None,
        flavor: Literal["arrow", "spark"] = "arrow",
        strict: bool = False,
        payload: str | None = None,
        versions: Sequence[int] | None = None,
    ) -> DecodedTable:
        """Decodes an Arrow payload column into typed record batches: a table's other columns as
        they stand, one column per top-level field of the layout's record, then error,
        error_offset and error_path (what parse's exception would say). Rows of several versions
        (each row's own, as for parse_arrow) share the merged table of `versions` (default: the
        versions the rows hold; a stream's rows must name them). An array is decoded at once; a
        stream is decoded as the result is read (DecodedTableStream)."""
        ...
    @overload
    def parse_table(
        self,
        kind: str,
        version: int | str | _ArrowArrayExport | _ArrowStreamExport,
        column: _ArrowStreamExport,
        *,
        threads: int | None = None,
        flavor: Literal["arrow", "spark"] = "arrow",
        strict: bool = False,
        payload: str | None = None,
        versions: Sequence[int] | None = None,
    ) -> DecodedTableStream: ...
    def arrow_schema(
        self, kind: str, version: int | Sequence[int], *, flavor: Literal["arrow", "spark"] = "arrow"
    ) -> TableSchema:
        """The Arrow schema parse_table gives this layout, or the merged one of several."""
        ...
    def __reduce__(self) -> tuple[Any, tuple[()]]: ...
