// Tasks: named threads with a framework priority whose body the target calls
// again and again while the task runs. Created during start-up, never freed.
#pragma once

#include "oxel_types.h"

using OXEL_TASK_FUNC_T = OXEL_STATUS_T (*)(void* pArg);

constexpr uint32_t OXEL_TASK_PRIO_LOWEST = 0;
constexpr uint32_t OXEL_TASK_PRIO_DEFAULT = 50;
constexpr uint32_t OXEL_TASK_PRIO_HIGHEST = 100;
constexpr uint32_t OXEL_TASK_STACK_DEFAULT = 0;

constexpr uint32_t OXEL_TASK_STATE_WAIT = 0;
constexpr uint32_t OXEL_TASK_STATE_RUN = 1;
constexpr uint32_t OXEL_TASK_STATE_EXIT = 2;

struct OXEL_TASK_T {
    const char* pName;      // not copied: must live as long as the task
    OXEL_TASK_FUNC_T func;
    void* pArg;
    uint32_t stack;         // bytes, OXEL_TASK_STACK_DEFAULT for the system's default
    uint32_t prio;          // OXEL_TASK_PRIO_LOWEST .. OXEL_TASK_PRIO_HIGHEST
    uint32_t join;
    // Written by the creating thread, read by the task's own thread.
    std::atomic<uint32_t> state;
    void* pTgt;
    // The list is walked by any thread while start-up still appends to it.
    std::atomic<OXEL_TASK_T*> pNext;
};

OXEL_STATUS_T oxel_taskInitPre(void);
OXEL_STATUS_T oxel_taskInit(void);
OXEL_STATUS_T oxel_taskShutdown(void);
OXEL_STATUS_T oxel_taskCreate(OXEL_TASK_T** ppTask, const char* strName, OXEL_TASK_FUNC_T func, void* pArg,
                              uint32_t prio, uint32_t stack, OXEL_BOOL_T flgStart);
OXEL_STATUS_T oxel_taskSelf(OXEL_TASK_T** ppTask);
OXEL_STATUS_T oxel_taskExit(void);
OXEL_STATUS_T oxel_taskPrioGet(OXEL_TASK_T* pTask, uint32_t* pPrio);
OXEL_STATUS_T oxel_taskPrioSet(OXEL_TASK_T* pTask, uint32_t prio);
OXEL_STATUS_T oxel_taskSuspend(OXEL_TASK_T* pTask);
OXEL_STATUS_T oxel_taskResume(OXEL_TASK_T* pTask);
OXEL_STATUS_T oxel_taskMsSleep(uint32_t msReq, uint32_t* pMsRem);
OXEL_STATUS_T oxel_taskYield(void);
OXEL_STATUS_T oxel_taskJoin(void);
OXEL_STATUS_T oxel_taskSigWait(uint32_t timeout);
OXEL_STATUS_T oxel_taskSig(void);
OXEL_STATUS_T oxel_taskSigBroadcast(void);
// First task of the list, in creation order (start-up report, tests).
OXEL_TASK_T* oxel_taskListGet(void);
