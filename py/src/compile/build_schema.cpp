#include "compile/build_schema.hpp"

#include "compile/handovers.hpp"
#include "compile/import_module.hpp"
#include "compile/typing_names.hpp"
#include "errors/value_text.hpp"
#include "pyref.hpp"

namespace kestrum::py {

namespace {

// Compilations active on this thread: Python code run by a compilation (a
// property, a forward reference) may start another, which continues the count.
constinit thread_local std::uint64_t t_build_depth [[gnu::tls_model("initial-exec")]] = 0;

class DepthScope {
public:
    DepthScope() noexcept { ++t_build_depth; }
    ~DepthScope() { --t_build_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// 1 when obj has the attribute, 0 when not (AttributeError), -1 otherwise.
int has_attr(PyObject* obj, PyObject* name) { return PyObject_HasAttrWithError(obj, name); }

// The attribute of an annotation that is not a class, looked up as the
// interpreter looks it up, or null, with the exception set only when the
// lookup failed otherwise than by a missing name. The two commonest forms
// answer a missing name without an AttributeError made and dropped, which
// cost more than the rest of the lookup: an exact types.GenericAlias hands the
// lookup of a name it does not keep itself to its origin, and a class answers
// a missing name quietly; an exact typing.Union, which has no attributes of
// its own, looks the name up as a plain object does.
PyRef annotation_attr(PyObject* annotation, PyObject* name, const TypingNames& names) {
    PyObject* value = nullptr;
    PyTypeObject* type = Py_TYPE(annotation);
    if (type == &Py_GenericAliasType && name != compile_names().unpacked) {
        PyRef origin = PyRef::steal(PyObject_GetAttr(annotation, compile_names().origin));
        if (!origin || PyObject_GetOptionalAttr(origin.get(), name, &value) < 0)
            return nullptr;
    } else if (reinterpret_cast<PyObject*>(type) == names.union_type) {
        value = _PyObject_GenericGetAttrWithDict(annotation, name, nullptr, 1);
    } else if (PyObject_GetOptionalAttr(annotation, name, &value) < 0) {
        return nullptr;
    }
    return PyRef::steal(value);
}

// has_attr of an annotation that is not a class.
int has_annotation_attr(PyObject* annotation, PyObject* name, const TypingNames& names) {
    PyRef value = annotation_attr(annotation, name, names);
    return value ? 1 : PyErr_Occurred() ? -1 : 0;
}

std::optional<SchemaNode> build_class(PyObject* cls, const TypingNames& names, BuildContext& ctx,
                                      std::vector<SchemaNode>& definitions) {
    const CompileNames& attrs = compile_names();
    if (cls == reinterpret_cast<PyObject*>(&PyBool_Type))
        return node::Bool{};
    if (cls == reinterpret_cast<PyObject*>(&PyLong_Type))
        return node::Int{};
    if (cls == reinterpret_cast<PyObject*>(&PyFloat_Type))
        return node::Float{};
    if (cls == reinterpret_cast<PyObject*>(&PyUnicode_Type))
        return node::Str{};
    if (cls == reinterpret_cast<PyObject*>(&PyBytes_Type))
        return node::Bytes{};
    if (cls == reinterpret_cast<PyObject*>(Py_TYPE(Py_None)))
        return node::NoneType{};
    if (cls == names.object)
        return node::Anything{};
    if (cls == names.union_ || cls == names.optional)
        return build_error(safe_repr(cls) +
                           " is a typing special form, not a value; write a concrete type (for a union, X | Y or "
                           "Union[X, Y])");

    int r = has_attr(cls, attrs.required_keys);
    if (r < 0)
        return std::nullopt;
    if (r)
        return build_typed_dict(cls, ctx, definitions);

    r = PyObject_IsSubclass(cls, names.enum_);
    if (r < 0)
        return std::nullopt;
    if (r)
        return node::Instance{intern_constant(ctx, cls)};

    PyRef dataclasses = import_module(attrs.dataclasses);
    if (!dataclasses)
        return std::nullopt;
    PyObject* call_args[] = {dataclasses.get(), cls};
    PyRef is_dc = PyRef::steal(
        PyObject_VectorcallMethod(attrs.is_dataclass, call_args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!is_dc)
        return std::nullopt;
    r = PyObject_IsTrue(is_dc.get());
    if (r < 0)
        return std::nullopt;
    if (r)
        return build_object_from_hints(cls, ctx, definitions);

    r = PyObject_IsSubclass(cls, reinterpret_cast<PyObject*>(&PyTuple_Type));
    if (r < 0)
        return std::nullopt;
    if (r) {
        r = has_attr(cls, attrs.fields);
        if (r < 0)
            return std::nullopt;
        if (r)
            return build_object_from_hints(cls, ctx, definitions);
    }

    if (attr_is_truthy(cls, attrs.is_protocol)) {
        if (!attr_is_truthy(cls, attrs.is_runtime_protocol))
            return build_error("a Protocol must be @runtime_checkable to be used as a schema");
    }
    return node::Instance{intern_constant(ctx, cls)};
}

// Whether the annotation is the starred form of a tuple (*tuple[...], what
// iterating the alias gives) or typing.Unpack[...]. The starred form reports
// the tuple as its origin, so it would otherwise compile to the very tuple
// that it unpacks.
bool is_unpacked(PyObject* annotation, PyObject* origin, PyObject* typing, const TypingNames& names) {
    const CompileNames& attrs = compile_names();
    PyRef flag = annotation_attr(annotation, attrs.unpacked, names);
    const int truth = flag ? PyObject_IsTrue(flag.get()) : -1;
    if (truth < 0)
        PyErr_Clear();
    if (truth == 1)
        return true;
    return is_typing_attribute(typing, attrs.unpack, origin);
}

// The attribute, which must be a tuple (a subclass counts).
PyRef tuple_result(PyRef value) {
    if (value && !PyTuple_Check(value.get())) {
        set_not_instance_error(value.get(), "tuple");
        return nullptr;
    }
    return value;
}

std::optional<SchemaNode> build_value(PyObject* annotation, PyObject* typing, const TypingNames& names,
                                      BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    const CompileNames& attrs = compile_names();
    int r = has_annotation_attr(annotation, attrs.metadata, names);
    if (r < 0)
        return std::nullopt;
    if (r) {
        PyRef origin = PyRef::steal(PyObject_GetAttr(annotation, attrs.origin));
        if (!origin)
            return std::nullopt;
        PyRef metadata = tuple_result(PyRef::steal(PyObject_GetAttr(annotation, attrs.metadata)));
        if (!metadata)
            return std::nullopt;
        return build_annotated(origin.get(), metadata.get(), ctx, definitions);
    }

    PyRef origin = PyRef::steal(PyObject_CallMethodOneArg(typing, attrs.get_origin, annotation));
    if (!origin)
        return std::nullopt;
    if (origin.get() != Py_None) {
        if (is_unpacked(annotation, origin.get(), typing, names))
            return build_error(safe_repr(annotation) +
                               " is an unpacked form, not a schema; write its elements into the tuple itself (for "
                               "an int followed by any number of strs, tuple[int, str, ...] rather than tuple[int, "
                               "*tuple[str, ...]])");
        PyRef args = tuple_result(PyRef::steal(PyObject_CallMethodOneArg(typing, attrs.get_args, annotation)));
        if (!args)
            return std::nullopt;
        return build_generic_alias(origin.get(), args.get(), ctx, definitions);
    }

    if (names.type_alias_type) {
        r = PyObject_IsInstance(annotation, names.type_alias_type);
        if (r < 0)
            return std::nullopt;
        if (r) {
            PyRef value = PyRef::steal(PyObject_GetAttr(annotation, attrs.value));
            if (!value)
                return std::nullopt;
            return build_schema(value.get(), ctx, definitions);
        }
    }

    r = has_annotation_attr(annotation, attrs.supertype, names);
    if (r < 0)
        return std::nullopt;
    if (r) {
        PyRef supertype = PyRef::steal(PyObject_GetAttr(annotation, attrs.supertype));
        if (!supertype)
            return std::nullopt;
        return build_schema(supertype.get(), ctx, definitions);
    }

    PyTypeObject* type = Py_TYPE(annotation);
    if (PyType_HasFeature(type, Py_TPFLAGS_LIST_SUBCLASS))
        return build_list_literal(annotation, ctx, definitions);
    if (PyType_HasFeature(type, Py_TPFLAGS_TUPLE_SUBCLASS))
        return build_error(
            "a tuple literal is not a schema; write a fixed-length tuple as tuple[A, B] (the list literal [A, B] is "
            "the fixed-length list)");
    if (PyType_IsSubtype(type, &PySet_Type))
        return build_error("a set literal is not a schema; write a set as set[T]");
    if (PyType_HasFeature(type, Py_TPFLAGS_DICT_SUBCLASS))
        return build_dict_literal(annotation, ctx, definitions);
    if (PyObject* validator = downcast_validator(annotation))
        return graft(ctx, definitions, validator);

    r = is_typing_construct(annotation, typing);
    if (r < 0)
        return std::nullopt;
    if (r)
        return build_error(safe_repr(annotation) +
                           " is a typing construct, not a value: a type variable, ParamSpec, TypeVarTuple, or special "
                           "form (such as Final or ClassVar) cannot be a schema; use a concrete type");
    // A typing form given a string (List["int"]) holds it as a forward
    // reference, which only the type hints of a class can resolve; as a value
    // it would make a literal that no data ever equals.
    r = is_typing_instance(annotation, typing, {attrs.forward_ref});
    if (r < 0)
        return std::nullopt;
    if (r)
        return build_error(safe_repr(annotation) +
                           " is a forward reference, which cannot be resolved here; write the class itself, or the "
                           "string inside a typed dict or dataclass whose type hints resolve it");
    return node::Literal{intern_constant(ctx, annotation)};
}

std::optional<SchemaNode> build_node(PyObject* annotation, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    if (annotation == Py_None)
        return node::NoneType{};
    const TypingNames* names = typing_names();
    if (!names || !load_compile_names())
        return std::nullopt;
    // Imported once in every compilation, whatever the annotation: a typing
    // module that cannot be imported then fails a class as it fails a
    // parameterised form, instead of only the annotations that happen to need
    // it. Once is enough: an import per nested annotation was most of the
    // cost of compiling a wide record.
    if (!ctx.typing) {
        ctx.typing = import_module(compile_names().typing);
        if (!ctx.typing)
            return std::nullopt;
    }
    PyObject* typing = ctx.typing.get();
    if (annotation == names->any)
        return node::Any{};
    if ((names->never && annotation == names->never) || (names->no_return && annotation == names->no_return))
        return node::Nothing{};
    if (PyType_HasFeature(Py_TYPE(annotation), Py_TPFLAGS_TYPE_SUBCLASS))
        return build_class(annotation, *names, ctx, definitions);
    return build_value(annotation, typing, *names, ctx, definitions);
}

}  // namespace

std::nullopt_t build_error(const std::string& message) {
    PyErr_SetString(PyExc_NotImplementedError, message.c_str());
    return std::nullopt;
}

bool attr_is_truthy(PyObject* obj, PyObject* name) {
    PyRef value = PyRef::steal(PyObject_GetAttr(obj, name));
    int truth = value ? PyObject_IsTrue(value.get()) : -1;
    if (truth < 0) {
        PyErr_Clear();
        return false;
    }
    return truth == 1;
}

std::optional<SchemaNode> build_schema(PyObject* annotation, BuildContext& ctx, std::vector<SchemaNode>& definitions) {
    if (t_build_depth >= BUILD_DEPTH_LIMIT)
        return build_error(
            "schema nesting is too deep to compile; a class whose own type appears in its fields is recursive and "
            "must be written with recursive(...), which ties the fixpoint explicitly");
    DepthScope scope;
    const PieceStart start = piece_start(ctx);
    std::optional<SchemaNode> node = build_node(annotation, ctx, definitions);
    if (node && !take_piece(ctx, start, *node, definitions))
        return std::nullopt;
    return node;
}

}  // namespace kestrum::py
