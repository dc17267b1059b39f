// The synonym groups a text matches, and the forms they add to its own. A variant of 4 or more
// characters matches a text whose compact form holds it, a shorter one only a compact form that is
// exactly it; the test is the search index's, on the index's bytes of the normal form.
import { addNormalForms, normaliseSearchText, synonymGroups, type PreparedForm } from './search-forms.logic';
import { groupMaskOfNormal, normaliseText } from './search-index-bytes.logic';

// Each group's forms, made once when the module loads, a repeated form left out.
const GROUP_FORMS: readonly (readonly PreparedForm[])[] = synonymGroups.map((variants) => {
  const forms: PreparedForm[] = [];
  for (const variant of variants) addNormalForms(forms, normaliseSearchText(variant));
  return forms.filter((form, index) => forms.findIndex((other) => other.text === form.text) === index);
});

/** The forms that a synonym group adds, by its place in the table. */
export function groupForms(group: number): readonly PreparedForm[] {
  return GROUP_FORMS[group]!;
}

/** The groups, one bit each by their place in the table, of which some variant matches one of these normal forms. */
export function groupMaskOf(normals: readonly string[]): number {
  let mask = 0;
  for (const normal of normals) {
    // A normal form is its own normal form.
    normaliseText(normal);
    mask |= groupMaskOfNormal();
  }
  return mask;
}

export function collectForms(normals: readonly string[]): PreparedForm[] {
  const forms: PreparedForm[] = [];
  for (const normal of normals) addNormalForms(forms, normal);
  const mask = groupMaskOf(normals);
  GROUP_FORMS.forEach((groupForms, index) => {
    if (mask & (1 << index)) for (const form of groupForms) forms.push(form);
  });
  return forms;
}

export function expandSearchForms(texts: readonly string[]): Set<string> {
  return new Set(collectForms(texts.map(normaliseSearchText)).map((form) => form.text));
}
