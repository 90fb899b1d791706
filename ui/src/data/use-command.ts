// The hook through which a view loads its data: one command with its
// arguments, reloaded while the view is shown whenever one of its topics
// moves (see store.ts).
import { useEffect, useMemo, useReducer } from 'preact/hooks';
import { invoke, type ArgsOf, type CommandName, type ResultOf } from '../ipc';
import { DataStore, resourceKey, type Resource, type Topic } from './store';

/** The page's one store. */
export const store = new DataStore();

export interface Loaded<T> {
  /** the last answer; undefined until the first one arrived */
  data: T | undefined;
  /** why the last load failed; null once one succeeded */
  error: string | null;
  /** loads again now (merged with a load that runs); resolves when the data are current */
  reload: () => Promise<void>;
  /** changes the data at once, ahead of the backend's next answer */
  patch: (change: (data: T) => T) => void;
  /** stores a value that arrived by other means (an event's payload) */
  set: (value: T) => void;
  /** the data are current for `topic` as of its `version` (see Resource.confirm) */
  confirm: (topic: Topic, version: number) => void;
}

export interface CommandOptions {
  /** failures keep the old data and are not shown (figures that are only nice to have) */
  silent?: boolean;
  /**
   * Topics the view keeps current by itself while it is shown (the label
   * states of the print queue): they cause no reload while shown, but data
   * that missed one of them while the view was hidden load again.
   */
  keptBySelf?: readonly Topic[];
}

/**
 * Loads `cmd` with `args` while the calling view is shown and reloads it on
 * `topics`. `args` of null waits (for example until the session is known).
 */
export function useCommand<C extends CommandName>(
  cmd: C,
  args: ArgsOf<C> | null,
  topics: readonly Topic[],
  options: CommandOptions = {},
): Loaded<ResultOf<C>> {
  const key = args === null ? null : resourceKey(cmd, args);
  const resource = useMemo(() => {
    if (key === null) return null;
    const r = store.resource<ResultOf<C>>(
      cmd,
      key,
      () => (invoke as (c: string, a: unknown) => Promise<ResultOf<C>>)(cmd, args),
      options.silent,
    );
    // Nothing to show yet: ask at once rather than after the first paint.
    if (r.data === undefined) void r.refresh();
    return r;
    // the key stands for the arguments
  }, [key]);
  const [, redraw] = useReducer((n: number, _: void) => n + 1, 0);
  const topicList = topics.join(' ');
  const keptList = (options.keptBySelf ?? []).join(' ');

  const data = resource?.data;

  useEffect(() => {
    if (!resource) return;
    resource.users++;
    const stopWatch = resource.watch(redraw);
    // The first answer may have come between the drawing and this effect (a
    // busy machine runs effects late): nobody was watching, so draw it now.
    if (resource.data !== data) redraw();
    const wanted = topicList.split(' ') as Topic[];
    const kept = keptList ? (keptList.split(' ') as Topic[]) : [];
    const stopBump = store.onBump((topic) => {
      if (wanted.includes(topic)) void resource.refresh();
    });
    // Shown (again): load when what is kept missed a change; a first load may be under way already.
    if (!resource.busy && resource.isStale([...wanted, ...kept])) void resource.refresh();
    return () => {
      resource.users--;
      stopWatch();
      stopBump();
      store.release(cmd, resource as Resource<unknown>);
    };
  }, [resource, topicList, keptList, cmd]);

  // The functions stay the same while the resource does, so that effects
  // and memoised rows that use them do not run again with every answer.
  const actions = useMemo(() => bind(resource), [resource]);
  const error = resource?.error ?? null;
  return useMemo(() => ({ ...actions, data, error }), [actions, data, error]);
}

function bind<T>(resource: Resource<T> | null): Omit<Loaded<T>, 'data' | 'error'> {
  return {
    reload: () => resource?.refresh() ?? Promise.resolve(),
    patch: (change) => resource?.patch(change),
    set: (value) => resource?.set(value),
    confirm: (topic, version) => resource?.confirm(topic, version),
  };
}
