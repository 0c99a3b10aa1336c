// Keeps a process-wide linked list of task records and leaves the thread work itself to the
// target's oxel_tgtTask functions. oxel_taskCreate fills a record, has the target create the
// thread, links the record and only then, if asked, moves it to RUN. oxel_taskSelf searches the
// list for the calling thread, and oxel_taskExit relies on that search to mark the right record.
// The priority, suspend, resume and sleep calls go to the target without using the list.
#define OXEL_ID OXEL_ID_TASK
#include "oxel_includes.h"
#include "oxel_task.h"

#include <cstring>

namespace {

// Appended during start-up without a lock (the link is the last store),
// walked by oxel_taskSelf from any thread; tasks are never removed.
std::atomic<OXEL_TASK_T*> lstTasks{nullptr};
OXEL_STAGE_HANDLER_T mStageTaskInit;

void taskAppend(OXEL_TASK_T* pTask)
{
    // A compare-exchange on the tail's link keeps two creating threads from
    // overwriting each other's task.
    OXEL_TASK_T* pExpected = nullptr;
    if (lstTasks.compare_exchange_strong(pExpected, pTask, std::memory_order_acq_rel)) {
        return;
    }
    // The failed exchange has stored the current head in pExpected, so the walk starts there. With
    // A -> B in the list and C to append, it steps from A to B, finds B's link null and puts C
    // there.
    OXEL_TASK_T* pLast = pExpected;
    for (;;) {
        OXEL_TASK_T* pNext = pLast->pNext.load(std::memory_order_acquire);
        if (pNext == nullptr) {
            if (pLast->pNext.compare_exchange_weak(pNext, pTask, std::memory_order_acq_rel)) {
                return;
            }
            // The weak exchange may fail spuriously or because another thread linked first.
            // Rereading the same node's link covers both cases.
            continue;
        }
        pLast = pNext;
    }
}

} // namespace

OXEL_STATUS_T oxel_taskInitPre(void)
{
    return oxel_mainStageReg(OXEL_STAGE_TASK_PRE, &mStageTaskInit, OXEL_STAGE_INIT, oxel_taskInit);
}

// The list head is statically null, so there is nothing to prepare at run time.
OXEL_STATUS_T oxel_taskInit(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskShutdown(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskCreate(OXEL_TASK_T** ppTask, const char* strName, OXEL_TASK_FUNC_T func, void* pArg,
                              uint32_t prio, uint32_t stack, OXEL_BOOL_T flgStart)
{
    OXEL_ASSERT(NULL != ppTask);
    OXEL_ASSERT(NULL == *ppTask);
    // A null name becomes an empty string, so the strlen and the %s below stay valid.
    const char* pName = (strName != nullptr) ? strName : "";
    oxel_lmLog(OXEL_ID_TASK, 236, 236, static_cast<uint16_t>(std::strlen(pName)), 0, OXEL_LOG_SEV_INFO,
               "creating task: $1");
    oxel_lmLogParamSTRING0(pName);
    oxel_lmLogFinish();

    // pNext is not assigned below: taskAppend needs it null as the end of the list, so this memory
    // must come back zeroed.
    OXEL_STATUS_T res = oxel_memCalloc(ppTask, sizeof(OXEL_TASK_T));
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_TASK, 237, 237, 0, 0, OXEL_LOG_SEV_ERROR, "error allocating task structure");
        oxel_lmLogFinish();
        return res;
    }
    OXEL_TASK_T* pTask = *ppTask;
    pTask->pName = pName;
    pTask->func = func;
    pTask->pArg = pArg;
    pTask->prio = prio;
    pTask->stack = stack;
    pTask->state.store(OXEL_TASK_STATE_WAIT);

    res = oxel_tgtTaskCreate(pTask);
    if (OXEL_RES_ERR(res)) {
        oxel_lmLog(OXEL_ID_TASK, 238, 238, 0, 0, OXEL_LOG_SEV_ERROR, "error creating task in target driver");
        oxel_lmLogFinish();
        *ppTask = nullptr;
        return res;
    }
    // Linked only after the target has accepted the task, so a walk never meets a refused one, and
    // before RUN is stored, so a started body can already find itself with oxel_taskSelf.
    taskAppend(pTask);

    if (flgStart == OXEL_TRUE) {
        // The thread waits for this store before it first calls the body.
        pTask->state.store(OXEL_TASK_STATE_RUN, std::memory_order_release);
        (void)oxel_tgtTaskStart(pTask);
    }
    oxel_logInfo("Created task %s with priority %u/100 and stack %u byte sucessfully.", pName,
                 static_cast<unsigned>(prio), static_cast<unsigned>(stack));
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskSelf(OXEL_TASK_T** ppTask)
{
    if (ppTask == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    for (OXEL_TASK_T* p = lstTasks.load(std::memory_order_acquire); p != nullptr;
         p = p->pNext.load(std::memory_order_acquire)) {
        if (OXEL_RES_OK(oxel_tgtTaskTestSelf(p))) {
            *ppTask = p;
            return OXEL_OK;
        }
    }
    *ppTask = nullptr;
    return OXEL_ERR_TASK_SELF;
}

// Returns only when the caller is not a listed task.
OXEL_STATUS_T oxel_taskExit(void)
{
    OXEL_TASK_T* pTask = nullptr;
    const OXEL_STATUS_T res = oxel_taskSelf(&pTask);
    if (OXEL_RES_ERR(res)) {
        return res;
    }
    // Must come first, as the next call does not return.
    pTask->state.store(OXEL_TASK_STATE_EXIT);
    oxel_tgtTaskExit();
}

OXEL_STATUS_T oxel_taskPrioGet(OXEL_TASK_T* pTask, uint32_t* pPrio)
{
    if (pTask == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    // Only pTask is checked here; pPrio reaches the target as given.
    return oxel_tgtTaskPrioGet(pTask, pPrio);
}

OXEL_STATUS_T oxel_taskPrioSet(OXEL_TASK_T* pTask, uint32_t prio)
{
    if (pTask == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return oxel_tgtTaskPrioSet(pTask, prio);
}

OXEL_STATUS_T oxel_taskSuspend(OXEL_TASK_T* pTask)
{
    if (pTask == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return oxel_tgtTaskSuspend(pTask);
}

OXEL_STATUS_T oxel_taskResume(OXEL_TASK_T* pTask)
{
    if (pTask == nullptr) {
        return OXEL_ERR_NULL_POINTER;
    }
    return oxel_tgtTaskResume(pTask);
}

OXEL_STATUS_T oxel_taskMsSleep(uint32_t msReq, uint32_t* pMsRem)
{
    return oxel_tgtTaskMsSleep(msReq, pMsRem);
}

OXEL_STATUS_T oxel_taskYield(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskJoin(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskSigWait(uint32_t timeout)
{
    UNUSEDARG(timeout);
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskSig(void)
{
    return OXEL_OK;
}

OXEL_STATUS_T oxel_taskSigBroadcast(void)
{
    return OXEL_OK;
}

OXEL_TASK_T* oxel_taskListGet(void)
{
    // Null until the first task is linked; follow pNext for the rest.
    return lstTasks.load(std::memory_order_acquire);
}
